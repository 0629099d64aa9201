// The records the native side hands to the page, as their JSON forms arrive.

export interface Account {
  origin: string
  user_uuid: string
  tenant_id: string
  name: string
  workspace_name: string
}

export interface Destination {
  client_uuid: string
  client_name: string
  folder_uuid?: string | null
  folder_name: string
  destination: 'root' | 'folder' | 'uploads' | string
  task_uuid?: string | null
  task_name?: string | null
  request_item_uuid?: string | null
  request_item_name?: string | null
}

export type QueueItemState = 'queued' | 'uploading' | 'failed' | 'completed' | 'cancelling' | 'cancelled'

export interface VersionTarget {
  file_uuid: string
  client_uuid: string
  base_version: number
  edit_id: string
}

export interface QueueItem {
  id: string
  account: string
  file_name: string
  destination: Destination | null
  state: QueueItemState
  attempts: number
  retry_at: number
  error: string | null
  version_of: VersionTarget | null
  parts: unknown[]
  part_checksums: string[]
  web_url: string | null
}

export type EditSessionState = 'opening' | 'editing' | 'saving' | 'conflict' | 'failed'

export interface EditSession {
  id: string
  file_uuid: string
  file_name: string
  local_path: string
  base_version: number
  synced_checksum: string
  state: EditSessionState
  pending_item: string | null
  closing: boolean
  copy_to: Destination
}

export interface WatchedFolder {
  path: string
  since: number
  // The names present when it was added; left out for none, which is not the same as empty.
  existing?: string[]
}

export interface WatchedFile {
  id: string
  path: string
  file_name: string
  file_size: number
  detected_at: number
  state: 'to_file' | 'filing' | 'filed' | 'dismissed'
  queue_item: string | null
}

export interface Settings {
  autostart: boolean
  recent_clients: Destination[]
  watched_folders: WatchedFolder[]
}

export interface Snapshot {
  account: Account | null
  settings: Settings
  queue: QueueItem[]
  edits: EditSession[]
  to_file: WatchedFile[]
  version: string
  update: string | null
}

export interface WatchSuggestion {
  path: string
  label: string
}

// Browse pages: the server's JSON, handed on unchanged.
export interface ClientEntry {
  uuid: string
  name: string
}

export interface FolderEntry {
  uuid: string
  name: string
  parent_uuid: string | null
}

export interface FileEntry {
  uuid: string
  name: string
  size: number
  updated_at: number | string | null
  locked: null | 'signature' | 'approval'
  web_url: string
}

export interface RequestItem {
  uuid: string
  name: string
  has_document: boolean
}

export interface JobRequest {
  name: string
  items: RequestItem[]
}

export interface JobEntry {
  uuid: string
  name: string
  due_date?: string | null
  requests?: JobRequest[]
}

export interface ListPage<T> {
  data: T[]
  next_page?: number | null
}

export interface FilesPage {
  data: { files: FileEntry[]; next_page?: number | null }
}
