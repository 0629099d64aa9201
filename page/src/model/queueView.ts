// What the page derives from the queue, kept from one snapshot to the next. The queue holds every
// upload ever made, and most of it is ended history that no view shows: the views read only the
// live items, and the page's refresh only which items are done. The bridge hands each new
// snapshot over built on the unchanged items of the one before, the very same objects, so a new
// view is derived from the last one by the items whose objects changed: a reference compare
// for each of the others, no work on them. Plain data, never reactive: Vue does not walk it.
import { markRaw } from 'vue'
import type { QueueItem, QueueItemState } from '../bridge/contract'

// The states that some view shows: the arriving uploads and the activity summary.
const LIVE_STATES: ReadonlySet<QueueItemState> = new Set(['queued', 'uploading', 'failed', 'cancelling'])

export interface QueueView {
  // The items in a state that a view shows, in queue order.
  readonly live: readonly QueueItem[]
  // The ids of the items that have a `web_url`.
  readonly done: ReadonlySet<string>
}

interface Derived extends QueueView {
  readonly queue: readonly QueueItem[]
  // The queue position of each live item.
  readonly positions: ReadonlyMap<QueueItem, number>
  // Which view this one was derived from, by number, and whether `done` changed since it.
  readonly serial: number
  readonly base: number | null
  readonly doneChanged: boolean
}

const isLive = (item: QueueItem) => LIVE_STATES.has(item.state)
const isDone = (item: QueueItem) => item.web_url != null

let serials = 0

export function queueViewFromScratch(queue: readonly QueueItem[]): QueueView {
  return { live: queue.filter(isLive), done: new Set(queue.filter(isDone).map((item) => item.id)) }
}

function scratch(queue: readonly QueueItem[], base: Derived | null): Derived {
  const live: QueueItem[] = []
  const positions = new Map<QueueItem, number>()
  const done = new Set<string>()
  queue.forEach((item, index) => {
    if (isLive(item)) {
      positions.set(item, index)
      live.push(item)
    }
    if (isDone(item)) done.add(item.id)
  })
  const doneChanged = base === null || base.done.size !== done.size || [...done].some((id) => !base.done.has(id))
  return markRaw({ queue, live, positions, done, serial: ++serials, base: base?.serial ?? null, doneChanged })
}

// The positions whose items changed, when every item kept its place (changed in place or added
// at the end); null when the queue moved otherwise, and is then derived afresh.
function changedPlaces(before: readonly QueueItem[], after: readonly QueueItem[]): number[] | null {
  if (after.length < before.length) return null
  const changed: number[] = []
  for (let i = 0; i < before.length; i++) {
    if (before[i] === after[i]) continue
    if (before[i].id !== after[i].id) return null
    changed.push(i)
  }
  for (let i = before.length; i < after.length; i++) changed.push(i)
  return changed
}

function derive(base: Derived, queue: readonly QueueItem[]): Derived {
  const changed = changedPlaces(base.queue, queue)
  if (changed === null) return scratch(queue, base)
  let done: Set<string> | null = null
  const leaving = new Set<QueueItem>()
  const arriving: [QueueItem, number][] = []
  for (const index of changed) {
    const was = base.queue[index] as QueueItem | undefined
    const now = queue[index]
    if (was && base.positions.has(was)) leaving.add(was)
    if (isLive(now)) arriving.push([now, index])
    if ((was !== undefined && isDone(was)) !== isDone(now)) {
      done ??= new Set(base.done)
      if (isDone(now)) done.add(now.id)
      else done.delete(now.id)
    }
  }
  let live = base.live
  let positions = base.positions
  if (leaving.size || arriving.length) {
    const placed = new Map(positions)
    for (const item of leaving) placed.delete(item)
    for (const [item, index] of arriving) placed.set(item, index)
    // The live items are few: put in queue order again.
    live = [...live.filter((item) => !leaving.has(item)), ...arriving.map(([item]) => item)]
      .sort((a, b) => placed.get(a)! - placed.get(b)!)
    positions = placed
  }
  return markRaw({
    queue, live, positions, done: done ?? base.done, serial: ++serials, base: base.serial, doneChanged: done !== null,
  })
}

// The last view derived, for the next snapshot to start from; and the view of each queue still
// held, so that the loader and the views ask for the same queue at no cost.
let last: Derived | null = null
const views = new WeakMap<readonly QueueItem[], Derived>()

function derived(queue: readonly QueueItem[]): Derived {
  let view = views.get(queue)
  if (!view) {
    view = last ? derive(last, queue) : scratch(queue, null)
    views.set(queue, view)
    last = view
  }
  return view
}

export function queueView(queue: readonly QueueItem[]): QueueView {
  return derived(queue)
}

// Whether the done items of `after` differ from those of `before`.
export function doneChanged(before: readonly QueueItem[], after: readonly QueueItem[]): boolean {
  const from = derived(before)
  const to = derived(after)
  if (to.base === from.serial) return to.doneChanged
  if (from.done.size !== to.done.size) return true
  for (const id of to.done) if (!from.done.has(id)) return true
  return false
}
