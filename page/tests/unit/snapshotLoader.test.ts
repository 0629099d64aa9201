import { describe, expect, it, vi } from 'vitest'
import type { Account, QueueItem, Snapshot } from '../../src/bridge/contract'
import { createSnapshotLoader, sameAccount, snapshotAnswerLimitMs, uploadsFinished } from '../../src/shell/snapshotLoader'

const account: Account = { origin: 'https://w.example', tenant_id: 't', user_uuid: 'u', name: 'N', workspace_name: 'W' }

function snap(queue: Partial<QueueItem>[] = [], who: Account | null = account, version = '1'): Snapshot {
  return {
    account: who,
    settings: { autostart: false, recent_clients: [], watched_folders: [] },
    queue: queue.map((q) => ({ web_url: null, state: 'queued', ...q }) as QueueItem),
    edits: [],
    to_file: [],
    version,
    update: null,
  }
}

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function harness(first: Snapshot | null) {
  let shown = first
  const answers: ReturnType<typeof deferred<Snapshot>>[] = []
  const refreshes: ReturnType<typeof deferred<void>>[] = []
  const hooks = {
    fetch: vi.fn(() => {
      const answer = deferred<Snapshot>()
      answers.push(answer)
      return answer.promise
    }),
    shown: () => shown,
    gone: vi.fn(() => false),
    reset: vi.fn(),
    refresh: vi.fn(() => {
      const done = deferred<void>()
      refreshes.push(done)
      return done.promise
    }),
    apply: vi.fn((s: Snapshot) => {
      shown = s
    }),
    fail: vi.fn(),
  }
  return { load: createSnapshotLoader(hooks), hooks, answers, refreshes, shown: () => shown }
}

describe('account changes', () => {
  it.each([
    [null, account, false],
    [account, null, false],
    [null, null, true],
    [account, { ...account }, true],
    [account, { ...account, tenant_id: 'other' }, false],
    [account, { ...account, name: 'Renamed' }, true],
  ])('%o vs %o', (a, b, same) => {
    expect(sameAccount(a, b)).toBe(same)
  })
})

describe('finished uploads', () => {
  it.each([
    [[{ id: 'a' }], [{ id: 'a', web_url: 'u' }], true],
    [[{ id: 'a', web_url: 'u' }], [], true],
    // One completes while another completed item leaves: the count stays, the change is real.
    [[{ id: 'a', web_url: 'u' }, { id: 'b' }], [{ id: 'b', web_url: 'v' }], true],
    [[{ id: 'a', state: 'failed' }], [{ id: 'a', state: 'queued' }], false],
    [[{ id: 'a' }], [{ id: 'a', state: 'cancelled' }], false],
  ] as const)('%j -> %j', (before, after, expected) => {
    expect(uploadsFinished(snap(before as never), snap(after as never))).toBe(expected)
  })
})

describe('loadSnapshot', () => {
  it('resets on the first snapshot and on a change of account', async () => {
    const h = harness(null)
    const run = h.load()
    h.answers[0].resolve(snap())
    await run
    expect(h.hooks.reset).toHaveBeenCalledTimes(1)
    const again = h.load()
    h.answers[1].resolve(snap([], { ...account, tenant_id: 'x' }))
    await again
    expect(h.hooks.reset).toHaveBeenCalledTimes(2)
    expect(h.hooks.apply).toHaveBeenCalledTimes(2)
  })

  it('keeps one call in flight: a burst of changes makes exactly one more, and the newest state shows', async () => {
    const h = harness(snap([], account, 'shown'))
    const first = h.load()
    const burst = Array.from({ length: 5 }, () => h.load())
    expect(h.hooks.fetch).toHaveBeenCalledTimes(1)
    h.answers[0].resolve(snap([], account, 'during'))
    await first
    await vi.waitFor(() => expect(h.hooks.fetch).toHaveBeenCalledTimes(2))
    h.answers[1].resolve(snap([], account, 'newest'))
    await Promise.all(burst)
    expect(h.hooks.fetch).toHaveBeenCalledTimes(2)
    expect(h.shown()?.version).toBe('newest')
    // Quiet again: the next change makes a call of its own at once.
    void h.load()
    expect(h.hooks.fetch).toHaveBeenCalledTimes(3)
  })

  it('asks again only after the listings of the answer in flight are marked', async () => {
    const h = harness(snap([{ id: 'a' }]))
    const older = h.load()
    h.answers[0].resolve(snap([{ id: 'a', web_url: 'u' }], account, 'old'))
    await vi.waitFor(() => expect(h.refreshes).toHaveLength(1))
    const newer = h.load()
    expect(h.hooks.fetch).toHaveBeenCalledTimes(1)
    h.refreshes[0].resolve()
    await older
    expect(h.shown()?.version).toBe('old')
    await vi.waitFor(() => expect(h.answers).toHaveLength(2))
    h.answers[1].resolve(snap([{ id: 'a', web_url: 'u' }, { id: 'b' }], account, 'new'))
    await newer
    expect(h.shown()?.version).toBe('new')
    expect(h.refreshes).toHaveLength(1)
  })

  it('shows a failure only when no call is queued behind it, and keeps the snapshot', async () => {
    const h = harness(snap([], account, 'kept'))
    const older = h.load()
    const newer = h.load()
    h.answers[0].reject('no')
    await older
    expect(h.hooks.fail).not.toHaveBeenCalled()
    await vi.waitFor(() => expect(h.answers).toHaveLength(2))
    h.answers[1].reject('no')
    await newer
    expect(h.hooks.fail).toHaveBeenCalledTimes(1)
    expect(h.shown()?.version).toBe('kept')
  })

  it('applies nothing once the page has gone', async () => {
    const h = harness(snap())
    const run = h.load()
    h.hooks.gone.mockReturnValue(true)
    h.answers[0].resolve(snap([], account, 'late'))
    await run
    expect(h.hooks.apply).not.toHaveBeenCalled()
  })

  it('gives up a call that is never answered, and the changes after it still load and draw', async () => {
    vi.useFakeTimers()
    try {
      const h = harness(snap([], account, 'shown'))
      const lost = h.load()
      const behind = h.load()
      expect(h.hooks.fetch).toHaveBeenCalledTimes(1)
      await vi.advanceTimersByTimeAsync(snapshotAnswerLimitMs - 1)
      expect(h.hooks.fetch).toHaveBeenCalledTimes(1)
      await vi.advanceTimersByTimeAsync(1)
      await lost
      // The change that waited behind it makes its call; a failure is shown only if that fails too.
      expect(h.hooks.fetch).toHaveBeenCalledTimes(2)
      expect(h.hooks.fail).not.toHaveBeenCalled()
      h.answers[1].resolve(snap([], account, 'after'))
      await behind
      expect(h.shown()?.version).toBe('after')
      // The lost answer turning up late changes nothing.
      h.answers[0].resolve(snap([], account, 'late'))
      await vi.advanceTimersByTimeAsync(0)
      expect(h.shown()?.version).toBe('after')
      void h.load()
      expect(h.hooks.fetch).toHaveBeenCalledTimes(3)
    } finally {
      vi.useRealTimers()
    }
  })

  it('asks again at once when a lone call is never answered, and the answer clears the failure', async () => {
    vi.useFakeTimers()
    try {
      const h = harness(snap([], account, 'shown'))
      const lost = h.load()
      await vi.advanceTimersByTimeAsync(snapshotAnswerLimitMs)
      await lost
      expect(h.hooks.fail).toHaveBeenCalledTimes(1)
      await vi.waitFor(() => expect(h.hooks.fetch).toHaveBeenCalledTimes(2))
      // Still slow: it goes on asking, one call at a time.
      await vi.advanceTimersByTimeAsync(snapshotAnswerLimitMs)
      await vi.waitFor(() => expect(h.hooks.fetch).toHaveBeenCalledTimes(3))
      h.answers[2].resolve(snap([], account, 'answered'))
      await vi.waitFor(() => expect(h.shown()?.version).toBe('answered'))
      h.answers[0].resolve(snap([], account, 'late'))
      await vi.advanceTimersByTimeAsync(snapshotAnswerLimitMs)
      expect(h.shown()?.version).toBe('answered')
      expect(h.hooks.fetch).toHaveBeenCalledTimes(3)
      // A refusal is not asked again: the user's Retry or the next change does.
      const refused = h.load()
      h.answers[3].reject('no')
      await refused
      await vi.advanceTimersByTimeAsync(snapshotAnswerLimitMs)
      expect(h.hooks.fetch).toHaveBeenCalledTimes(4)
      expect(h.hooks.fail).toHaveBeenCalledTimes(3)
    } finally {
      vi.useRealTimers()
    }
  })

  it('never lets a load that rejected hold back the ones after it', async () => {
    const h = harness(snap([{ id: 'a' }], account, 'shown'))
    h.hooks.refresh.mockImplementationOnce(() => Promise.reject(new Error('no listings')))
    const broken = h.load()
    const behind = h.load()
    h.answers[0].resolve(snap([{ id: 'a', web_url: 'u' }], account, 'broken'))
    await expect(broken).rejects.toThrow('no listings')
    await vi.waitFor(() => expect(h.hooks.fetch).toHaveBeenCalledTimes(2))
    h.answers[1].resolve(snap([{ id: 'a' }], account, 'after'))
    await behind
    expect(h.shown()?.version).toBe('after')
    // And later changes still each get a call.
    const later = h.load()
    expect(h.hooks.fetch).toHaveBeenCalledTimes(3)
    h.answers[2].resolve(snap([{ id: 'a' }], account, 'later'))
    await later
    expect(h.shown()?.version).toBe('later')
  })
})
