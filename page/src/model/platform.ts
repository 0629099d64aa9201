export function onMacOS(): boolean {
  return navigator.userAgent.includes('Mac')
}

// On Linux "\" is an ordinary character of a file name.
export function onLinux(): boolean {
  return navigator.userAgent.includes('Linux')
}

export function showLabel(): string {
  if (onMacOS()) return 'Show in Finder'
  return onLinux() ? 'Show in folder' : 'Show in File Explorer'
}

// The non-empty pieces of a local path, split at the separators of this system.
export function pathPieces(path: string): string[] {
  return path.split(onLinux() ? '/' : /[\\/]/).filter((piece) => piece !== '')
}
