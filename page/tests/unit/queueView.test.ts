import { describe, expect, it } from 'vitest'
import type { EditSession, QueueItem, QueueItemState } from '../../src/bridge/contract'
import { doneChanged, queueView, queueViewFromScratch } from '../../src/model/queueView'
import { activityGroups, arrivingUploads } from '../../src/model/viewModel'

const STATES: QueueItemState[] = ['queued', 'uploading', 'failed', 'completed', 'cancelling', 'cancelled']
const clients = [
  { uuid: 'c1', name: 'Acme Ltd' },
  { uuid: 'c2', name: 'Birch & Co' },
]
const folders = [null, { uuid: 'f1', name: 'Tax', parent_uuid: null }]

// A small generator, seeded, so that a failing sequence can be run again.
function random(seed: number) {
  let state = seed >>> 0
  return (n: number) => {
    state = (state * 1664525 + 1013904223) >>> 0
    return state % n
  }
}

function makeItem(pick: (n: number) => number, id: string): QueueItem {
  const client = clients[pick(clients.length)]
  const folder = folders[pick(folders.length)]
  const state = STATES[pick(STATES.length)]
  return {
    id, account: 'k', file_name: `${id}.pdf`, state, attempts: 0, retry_at: 0, error: null,
    version_of: pick(5) === 0 ? { file_uuid: 'f', client_uuid: client.uuid, base_version: 1, edit_id: 'e' } : null,
    parts: [], part_checksums: ['x'],
    web_url: state === 'completed' && pick(4) !== 0 ? `https://w.example/${id}` : null,
    destination: pick(10) === 0 ? null : {
      client_uuid: client.uuid, client_name: client.name, folder_uuid: folder?.uuid ?? null,
      folder_name: folder?.name ?? 'Files', destination: folder ? 'folder' : 'root',
    },
  }
}

// One step as the bridge makes it: a new array, the unchanged items the very same objects.
function step(pick: (n: number) => number, queue: QueueItem[], made: { count: number }): QueueItem[] {
  const next = [...queue]
  const kind = pick(20)
  if (kind === 0 && next.length > 1) {
    next.splice(pick(next.length), 1) // an item gone from the middle
  } else if (kind === 1 && next.length > 1) {
    next.reverse() // the order turned round
  } else if (kind === 2) {
    return next // nothing changed
  } else {
    const changes = 1 + pick(3)
    for (let c = 0; c < changes; c++) {
      if (pick(3) === 0 || next.length === 0) next.push(makeItem(pick, `q${made.count++}`))
      else {
        const at = pick(next.length)
        next[at] = { ...makeItem(pick, next[at].id) }
      }
    }
  }
  return next
}

const edits: EditSession[] = [
  {
    id: 'e1', file_uuid: 'u', file_name: 'b.docx', local_path: '/x', base_version: 1, synced_checksum: '',
    state: 'conflict', pending_item: null, closing: false,
    copy_to: { client_uuid: 'c1', client_name: 'Acme Ltd', folder_uuid: null, folder_name: 'Files', destination: 'root' },
  },
]

const doneOf = (queue: QueueItem[]) => new Set(queue.filter((item) => item.web_url != null).map((item) => item.id))
const sameSet = (a: Set<string>, b: Set<string>) => a.size === b.size && [...a].every((id) => b.has(id))
const arriving = (queue: readonly QueueItem[]) =>
  clients.flatMap((client) => folders.map((folder) => arrivingUploads(queue, client, folder)))

// Equal as plain data, the same object or the same keys with values the same in turn: never
// looser than toEqual, and far cheaper on the thousands of steps below, where toEqual's own
// walk took most of the time; toEqual still judges, and shows, any step where this finds a
// difference.
function same(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false
  if (Array.isArray(a) !== Array.isArray(b)) return false
  const keys = Object.keys(a)
  return keys.length === Object.keys(b).length
    && keys.every((key) => Object.hasOwn(b, key) && same(a[key as keyof typeof a], b[key as keyof typeof b]))
}

describe('queueView', () => {
  // 2,400 steps: well inside a second alone, a few on a machine that runs much else beside it.
  it('derived from the changed items gives what a computation over every item gives', { timeout: 30_000 }, () => {
    for (let seed = 1; seed <= 40; seed++) {
      const pick = random(seed)
      const made = { count: 0 }
      let queue: QueueItem[] = Array.from({ length: pick(60) }, () => makeItem(pick, `q${made.count++}`))
      for (let i = 0; i < 60; i++) {
        const next = step(pick, queue, made)
        const view = queueView(next)
        const scratch = queueViewFromScratch(next)
        // What the views make of the derived view, beside what they make of every item.
        const derived = {
          live: view.live,
          done: [...view.done].sort(),
          doneChanged: doneChanged(queue, next),
          groups: activityGroups(view.live, edits),
          arriving: arriving(view.live),
        }
        const everyItem = {
          live: scratch.live,
          done: [...scratch.done].sort(),
          doneChanged: !sameSet(doneOf(queue), doneOf(next)),
          groups: activityGroups(next, edits),
          arriving: arriving(next),
        }
        if (!same(derived, everyItem)) expect(derived, `seed ${seed}, step ${i}`).toEqual(everyItem)
        queue = next
      }
    }
  })

  it('touches none of a long history when one live item changes', () => {
    const history: QueueItem[] = Array.from({ length: 10_000 }, (_, i) => ({
      id: `h${i}`, account: 'k', file_name: `h${i}.pdf`, state: 'completed', attempts: 0, retry_at: 0, error: null,
      version_of: null, parts: [], part_checksums: [], web_url: `https://w.example/h${i}`,
      destination: { client_uuid: 'c1', client_name: 'Acme Ltd', folder_uuid: null, folder_name: 'Files', destination: 'root' },
    }))
    const uploading: QueueItem = { ...history[0], id: 'new', state: 'uploading', web_url: null }
    // Once armed, every item of the history is a trap: reading any field but its id fails.
    let armed = false
    const shown = [...history, uploading].map((item) => item === uploading ? item : new Proxy(item, {
      get: (target, key) => {
        if (armed && key !== 'id') throw new Error(`read ${String(key)} of ${target.id}`)
        return target[key as keyof QueueItem]
      },
    }))
    queueView(shown)
    armed = true
    const next = [...shown]
    next[next.length - 1] = { ...uploading, state: 'completed', web_url: 'https://w.example/new' }
    const view = queueView(next)
    expect(view.live).toEqual([])
    expect(view.done.size).toBe(10_001)
    expect(doneChanged(shown, next)).toBe(true)
  })
})
