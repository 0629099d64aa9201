// Loads the native snapshot on every change, applying only the answer of the newest request.
import type { Account, Snapshot } from '../bridge/contract'

export function sameAccount(a: Account | null, b: Account | null): boolean {
  if (a === null || b === null) return a === b
  return a.user_uuid === b.user_uuid && a.tenant_id === b.tenant_id && a.origin === b.origin
}

// Compares the items themselves rather than their number, so that one upload completing
// while another completed item leaves the queue still counts as a change.
export function uploadsFinished(shown: Snapshot, next: Snapshot): boolean {
  const done = (snapshot: Snapshot) => new Set(snapshot.queue.filter((item) => item.web_url != null).map((item) => item.id))
  const before = done(shown)
  const after = done(next)
  if (before.size !== after.size) return true
  for (const id of after) if (!before.has(id)) return true
  return false
}

export interface SnapshotLoaderHooks {
  fetch: () => Promise<Snapshot>
  shown: () => Snapshot | null
  gone: () => boolean
  // The first snapshot and every change of account: forget the place shown and every cached result.
  reset: () => void
  // A finished upload: refresh the listings under "files"; resolves once they are marked stale.
  refresh: () => Promise<void>
  apply: (snapshot: Snapshot) => void
  fail: () => void
}

export function createSnapshotLoader(hooks: SnapshotLoaderHooks): () => Promise<void> {
  let requests = 0
  return async function loadSnapshot() {
    const number = ++requests
    const outdated = () => hooks.gone() || number !== requests
    let next: Snapshot
    try {
      next = await hooks.fetch()
    } catch {
      // A failure of a request that a newer one has overtaken says nothing about the page.
      if (!outdated()) hooks.fail()
      return
    }
    if (outdated()) return
    const shown = hooks.shown()
    if (shown === null || !sameAccount(shown.account, next.account)) {
      hooks.reset()
    } else if (uploadsFinished(shown, next)) {
      await hooks.refresh()
      // A newer request may have been answered while the listings were being marked.
      if (outdated()) return
    }
    hooks.apply(next)
  }
}
