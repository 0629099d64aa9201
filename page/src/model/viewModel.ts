// Pure helpers that turn snapshot records and browse pages into what the views show.
import type {
  Account, ClientEntry, Destination, EditSession, FileEntry, FolderEntry, QueueItem, QueueItemState,
} from '../bridge/contract'

export function accountKey(account: Account | null | undefined): string {
  return account ? `${account.origin}:${account.tenant_id}:${account.user_uuid}` : ''
}

export const queryKeys = {
  all: ['files'] as const,
  clients: (account: string, query: string) => ['files', account, 'clients', query] as const,
  client: (account: string, client: string) => ['files', account, client] as const,
  folder: (account: string, client: string, folder: string | null) =>
    ['files', account, client, folder ?? 'root'] as const,
  folders: (account: string, client: string, folder: string | null) =>
    [...queryKeys.folder(account, client, folder), 'folders'] as const,
  entries: (account: string, client: string, folder: string | null) =>
    [...queryKeys.folder(account, client, folder), 'entries'] as const,
  jobs: (account: string, client: string) => ['files', account, client, 'jobs'] as const,
  suggestion: (account: string, fileName: string) => ['files', account, 'suggestion', fileName] as const,
}

export type Tone = 'pending' | 'success' | 'error'

export interface StatusBadge {
  label: string
  tone: Tone
}

export interface LockInfo {
  label: string
  reason: string
}

export interface RowAction {
  label: string
  run: () => void
  group?: boolean
}

export interface ActivityEntry {
  id: string
  file_name: string
  destination: Destination
}

export function destinationFor(client: ClientEntry, folder: FolderEntry | null): Destination {
  return folder
    ? { client_uuid: client.uuid, client_name: client.name, folder_uuid: folder.uuid, folder_name: folder.name, destination: 'folder' }
    : { client_uuid: client.uuid, client_name: client.name, folder_uuid: null, folder_name: 'Files', destination: 'root' }
}

const UPLOAD_BADGES: Record<QueueItemState, StatusBadge> = {
  queued: { label: 'Queued', tone: 'pending' },
  uploading: { label: 'Uploading', tone: 'pending' },
  failed: { label: 'Upload failed', tone: 'error' },
  completed: { label: 'Uploaded', tone: 'success' },
  cancelling: { label: 'Cancelling', tone: 'pending' },
  cancelled: { label: 'Cancelled', tone: 'pending' },
}

export function uploadStatusLabel(state: QueueItemState): StatusBadge {
  return UPLOAD_BADGES[state] ?? { label: state, tone: 'pending' }
}

export function editStatusLabel(edit: Pick<EditSession, 'state'>): StatusBadge {
  switch (edit.state) {
    case 'conflict':
      return { label: 'Not saved', tone: 'error' }
    case 'failed':
      return { label: 'Save failed', tone: 'error' }
    case 'saving':
      return { label: 'Saving', tone: 'pending' }
    default:
      return { label: 'Open', tone: 'pending' }
  }
}

const ARRIVING_STATES: QueueItemState[] = ['queued', 'uploading', 'failed', 'cancelling']

export function arrivingUploads(queue: readonly QueueItem[], client: ClientEntry, folder: FolderEntry | null): QueueItem[] {
  const folderUuid = folder?.uuid ?? null
  return queue
    .filter(
      (item) =>
        item.version_of == null &&
        item.destination != null &&
        item.destination.client_uuid === client.uuid &&
        (item.destination.folder_uuid ?? null) === folderUuid &&
        ARRIVING_STATES.includes(item.state),
    )
    .reverse()
}

export function uploadProgress(item: Pick<QueueItem, 'state' | 'parts' | 'part_checksums'>): number | null {
  if (item.state !== 'uploading') return null
  const total = item.part_checksums?.length ?? 0
  return total === 0 ? 0.5 : (item.parts?.length ?? 0) / total
}

export interface ActivityGroups {
  attention: ActivityEntry[]
  uploading: ActivityEntry[]
  open: ActivityEntry[]
}

export function activityGroups(queue: readonly QueueItem[], edits: readonly EditSession[]): ActivityGroups {
  const uploads = queue.filter((item) => item.version_of == null && item.destination != null)
  const entry = (item: QueueItem): ActivityEntry => ({
    id: item.id, file_name: item.file_name, destination: item.destination as Destination,
  })
  const session = (edit: EditSession): ActivityEntry => ({ id: edit.id, file_name: edit.file_name, destination: edit.copy_to })
  const refused = (edit: EditSession) => edit.state === 'conflict' || edit.state === 'failed'
  return {
    attention: [
      ...uploads.filter((item) => item.state === 'failed').map(entry),
      ...edits.filter(refused).map(session),
    ],
    uploading: uploads.filter((item) => item.state === 'queued' || item.state === 'uploading').map(entry),
    open: edits.filter((edit) => !refused(edit)).map(session),
  }
}

export function lockInfo(locked: FileEntry['locked'] | undefined): LockInfo | null {
  if (locked === 'signature') return { label: 'Signature', reason: 'Part of a signature request, so it opens in Vensilor' }
  if (locked === 'approval') return { label: 'Approval', reason: 'Part of an approval, so it opens in Vensilor' }
  return null
}

// The same list, in the same order, as the native side's file filter.
export const EDITABLE_EXTENSIONS = [
  'pdf', 'png', 'jpg', 'jpeg', 'tif', 'tiff', 'gif', 'webp', 'bmp',
  'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'csv', 'txt',
] as const

export function isLocallyEditable(file: Pick<FileEntry, 'name' | 'locked'>): boolean {
  if (file.locked !== null) return false
  const dot = file.name.lastIndexOf('.')
  if (dot <= 0) return false
  return (EDITABLE_EXTENSIONS as readonly string[]).includes(file.name.slice(dot + 1).toLowerCase())
}

export function fileIcon(name: string): string {
  const dot = name.lastIndexOf('.')
  const extension = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase()
  if (['xls', 'xlsx', 'csv'].includes(extension)) return 'file-sheet'
  if (['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'tif', 'tiff'].includes(extension)) return 'image'
  if (['pdf', 'doc', 'docx', 'txt', 'ppt', 'pptx'].includes(extension)) return 'file-text'
  return 'file'
}

export function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter((piece) => /^[a-z]/i.test(piece))
    .slice(0, 2)
    .map((piece) => piece[0].toUpperCase())
    .join('')
}

export function formatDate(value: number | string | null | undefined, now: Date = new Date()): string {
  if (value == null) return ''
  const date = typeof value === 'number' ? new Date(value * 1000) : new Date(value)
  if (Number.isNaN(date.getTime())) return ''
  const options: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' }
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric'
  return date.toLocaleDateString('en-US', options)
}

export function formatSize(bytes: number): string {
  if (bytes < 1048576) return `${Math.max(1, Math.round(bytes / 1024))} KB`
  return `${(bytes / 1048576).toFixed(1)} MB`
}

export interface ClientsErrorText {
  message: string
  action: 'sign-in' | 'retry'
}

export function describeClientsError(error: unknown): ClientsErrorText {
  const text = typeof error === 'string' ? error : ''
  if (text === 'Sign in again to continue') return { message: 'Sign in again to load Clients.', action: 'sign-in' }
  if (text === 'The connection failed. Check your internet connection and retry')
    return { message: 'Could not reach Vensilor. Check your connection.', action: 'retry' }
  const status = /\((\d{3})\)$/.exec(text)
  if (status) return { message: `Clients could not load (error ${status[1]}).`, action: 'retry' }
  return { message: 'Clients could not load.', action: 'retry' }
}
