// Loads the native snapshot on every change, one call at a time, always applying the newest answer.
import type { Account, Snapshot } from '../bridge/contract'
import { doneChanged } from '../model/queueView'

export function sameAccount(a: Account | null, b: Account | null): boolean {
  if (a === null || b === null) return a === b
  return a.user_uuid === b.user_uuid && a.tenant_id === b.tenant_id && a.origin === b.origin
}

// Compares the items themselves rather than their number, so that one upload completing
// while another completed item leaves the queue still counts as a change. Told from the items
// that changed since the snapshot shown, not from the whole history.
export function uploadsFinished(shown: Snapshot, next: Snapshot): boolean {
  return doneChanged(shown.queue, next.queue)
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

// A call with no answer in this time is given up, so that one lost answer cannot stop every later
// update. The largest answers (50,000 uploads) reach the page in about a second; thirty seconds
// is far past that on a loaded machine, and still short enough that a lost answer costs the user
// half a minute of an older screen rather than a reload.
export const snapshotAnswerLimitMs = 30_000

class NoAnswer extends Error {}

function withinLimit<T>(call: Promise<T>, limitMs: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new NoAnswer('The snapshot call got no answer')), limitMs)
    call.then(
      (value) => {
        clearTimeout(timer)
        resolve(value)
      },
      (error: unknown) => {
        clearTimeout(timer)
        reject(error)
      },
    )
  })
}

// At most one `snapshot` call is in flight: the changes announced while it runs share exactly one
// more call after it. Each answer is then the newest there is, so it is applied; the screen ends
// on the state of the last change, without building, sending and parsing every answer between.
// A call given up for its time leaves the bridge holding the answer before it, so the next call's
// answer is built against what the page really has.
export function createSnapshotLoader(hooks: SnapshotLoaderHooks, limitMs = snapshotAnswerLimitMs): () => Promise<void> {
  let running: Promise<void> | null = null
  let queued: Promise<void> | null = null

  async function loadOnce() {
    let next: Snapshot
    try {
      next = await withinLimit(hooks.fetch(), limitMs)
    } catch (error) {
      // A failure that a queued call will answer again says nothing about the page yet.
      if (hooks.gone() || queued !== null) return
      hooks.fail()
      // A slow answer is no refusal, and no later change may come to ask again (a sign-in that
      // has just finished): ask again now, and the next answer clears the failure.
      if (error instanceof NoAnswer) void loadSnapshot()
      return
    }
    if (hooks.gone()) return
    const shown = hooks.shown()
    if (shown === null || !sameAccount(shown.account, next.account)) {
      hooks.reset()
    } else if (uploadsFinished(shown, next)) {
      await hooks.refresh()
      if (hooks.gone()) return
    }
    hooks.apply(next)
  }

  // Resolves once a call made after this request has been answered and applied (or has failed).
  return loadSnapshot

  function loadSnapshot(): Promise<void> {
    if (running === null) {
      running = loadOnce().finally(() => {
        running = null
      })
      return running
    }
    // After the running call however it ended: a load that failed must not hold back the next.
    const next = () => {
      queued = null
      return loadSnapshot()
    }
    queued ??= running.then(next, next)
    return queued
  }
}
