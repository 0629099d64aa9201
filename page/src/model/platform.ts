export function onMacOS(): boolean {
  return navigator.userAgent.includes('Mac')
}

export function showLabel(): string {
  return onMacOS() ? 'Show in Finder' : 'Show in File Explorer'
}
