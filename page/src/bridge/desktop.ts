// The page's only way to the native side: one wrapper per command, the three event
// listeners, the drag adapter and the window drag. Everything goes through `transport()`.
import type {
  ClientEntry, Destination, FilesPage, FolderEntry, JobEntry, ListPage, Snapshot, WatchSuggestion,
} from './contract'
import { transport, type NativeDragDrop, type Unlisten } from './transport'

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke(command, args) as Promise<T>
}

// Keys are sent even when null: the native side reads null and absent alike, and the
// explicit key keeps the call's shape visible in logs and tests.
export const desktopApi = {
  snapshot: () => call<Snapshot>('snapshot'),
  signIn: (origin: string) => call<null>('sign_in', { origin }),
  signOut: () => call<null>('sign_out'),
  clients: (query: string, page: number) => call<ListPage<ClientEntry>>('browse_clients', { query, page }),
  files: (client: string, folder: string | null, page: number) =>
    call<FilesPage>('browse_files', { client, folder, page }),
  folders: (client: string, folder: string | null, page: number) =>
    call<ListPage<FolderEntry>>('browse_folders', { client, folder, page }),
  jobs: (client: string, page: number) => call<ListPage<JobEntry>>('browse_jobs', { client, page }),
  createFolder: (client: string, parent: string | null, name: string) =>
    call<unknown>('create_folder', { client, parent, name }),
  renameFolder: (client: string, folder: string, name: string) =>
    call<unknown>('rename_folder', { client, folder, name }),
  chooseFiles: (destination: Destination) => call<null>('choose_files', { destination }),
  drop: (paths: string[], destination: Destination) => call<null>('accept_drop', { paths, destination }),
  retry: (id: string) => call<null>('retry', { id }),
  cancel: (id: string) => call<null>('cancel', { id }),
  setAutostart: (enabled: boolean) => call<null>('set_autostart', { enabled }),
  openWeb: (url: string) => call<null>('open_web', { url }),
  edit: (file: string, destination: Destination) => call<null>('open_for_editing', { file, destination }),
  showEdit: (id: string) => call<null>('show_edit', { id }),
  finishEditing: (id: string) => call<null>('finish_editing', { id }),
  saveEditCopy: (id: string) => call<null>('save_edit_copy', { id }),
  discardEdit: (id: string) => call<null>('discard_edit', { id }),
  checkUpdate: () => call<string | null>('check_update'),
  installUpdate: () => call<null>('install_update'),
  watchSuggestions: () => call<WatchSuggestion[]>('watch_suggestions'),
  watchFolder: (suggested: string | null) => call<null>('watch_folder', { suggested }),
  unwatchFolder: (path: string) => call<null>('unwatch_folder', { path }),
  fileWatched: (id: string, destination: Destination) => call<null>('file_watched', { id, destination }),
  dismissWatched: (id: string) => call<null>('dismiss_watched', { id }),
  openWatched: (id: string) => call<null>('open_watched', { id }),
}

export type DesktopApi = typeof desktopApi

export const SIGN_IN_FAILED_FALLBACK = 'Sign-in could not finish. Start sign-in again.'

export function onDesktopChanged(handler: (payload: unknown) => void): Promise<Unlisten> {
  return transport().listen('desktop:changed', handler)
}

export function onDesktopSettings(handler: (payload: unknown) => void): Promise<Unlisten> {
  return transport().listen('desktop:settings', handler)
}

export function signInFailureText(payload: unknown): string {
  return typeof payload === 'string' && payload !== '' ? payload : SIGN_IN_FAILED_FALLBACK
}

export function onSignInFailed(handler: (message: string) => void): Promise<Unlisten> {
  return transport().listen('desktop:sign-in-failed', (payload) => handler(signInFailureText(payload)))
}

export interface FileDragEvent {
  type: 'over' | 'drop' | 'leave'
  x: number
  y: number
  paths: string[]
}

export function toFileDragEvent(event: NativeDragDrop, scale: number): FileDragEvent | null {
  switch (event.kind) {
    case 'enter':
      return null
    case 'leave':
      return { type: 'leave', x: 0, y: 0, paths: [] }
    case 'over':
      return { type: 'over', x: event.x / scale, y: event.y / scale, paths: [] }
    case 'drop':
      return { type: 'drop', x: event.x / scale, y: event.y / scale, paths: [...event.paths] }
    default:
      return null
  }
}

export async function onFileDrag(handler: (event: FileDragEvent) => void): Promise<Unlisten> {
  const native = transport()
  let scale = await native.scaleFactor()
  const stopScale = await native.onScaleChanged((factor) => {
    scale = factor
  })
  let stopDrag: Unlisten
  try {
    stopDrag = await native.onDragDrop((event) => {
      const converted = toFileDragEvent(event, scale)
      if (converted) handler(converted)
    })
  } catch (error) {
    stopScale()
    throw error
  }
  return () => {
    stopDrag()
    stopScale()
  }
}

// Window-drag areas: only a single primary press on the area itself moves the window, so
// buttons inside a toolbar keep their clicks and a double click does nothing.
export function startWindowDrag(event: MouseEvent): void {
  if (event.button !== 0 || event.detail > 1 || event.target !== event.currentTarget) return
  transport().startDragging().catch(() => undefined)
}
