// The paged listings, defined once: the file browser and the filing dialog share the same
// cache entries for a folder's sub-folders, so both must build identical options.
import type { ClientEntry, FilesPage, FolderEntry, JobEntry, ListPage } from '../bridge/contract'
import { desktopApi } from '../bridge/desktop'
import { abortable } from './abortable'
import { queryKeys } from './viewModel'

const FRESH_MS = 30_000

interface PageContext {
  pageParam: number
  signal: AbortSignal
}

const nextOf = (page: { next_page?: number | null }) => page.next_page ?? undefined

export function clientPages(account: string, query: string) {
  return {
    queryKey: queryKeys.clients(account, query),
    queryFn: ({ pageParam, signal }: PageContext): Promise<ListPage<ClientEntry>> =>
      abortable(desktopApi.clients(query, pageParam), signal),
    initialPageParam: 1,
    getNextPageParam: (last: ListPage<ClientEntry>) => nextOf(last),
    staleTime: FRESH_MS,
  }
}

export function folderPages(account: string, client: string, folder: string | null, enabled = true) {
  return {
    queryKey: queryKeys.folders(account, client, folder),
    queryFn: ({ pageParam, signal }: PageContext): Promise<ListPage<FolderEntry>> =>
      abortable(desktopApi.folders(client, folder, pageParam), signal),
    initialPageParam: 1,
    getNextPageParam: (last: ListPage<FolderEntry>) => nextOf(last),
    staleTime: FRESH_MS,
    enabled,
  }
}

export function filePages(account: string, client: string, folder: string | null) {
  return {
    queryKey: queryKeys.entries(account, client, folder),
    queryFn: ({ pageParam, signal }: PageContext): Promise<FilesPage> =>
      abortable(desktopApi.files(client, folder, pageParam), signal),
    initialPageParam: 1,
    getNextPageParam: (last: FilesPage) => last.data?.next_page ?? undefined,
    staleTime: FRESH_MS,
  }
}

export function jobPages(account: string, client: string, enabled = true) {
  return {
    queryKey: queryKeys.jobs(account, client),
    queryFn: ({ pageParam, signal }: PageContext): Promise<ListPage<JobEntry>> =>
      abortable(desktopApi.jobs(client, pageParam), signal),
    initialPageParam: 1,
    getNextPageParam: (last: ListPage<JobEntry>) => nextOf(last),
    staleTime: FRESH_MS,
    enabled,
  }
}
