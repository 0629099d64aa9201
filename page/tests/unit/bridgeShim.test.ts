// The program's bridge shim, run as the web view runs it, over a message channel the test
// answers: how a snapshot's pieces are joined, and that none are kept that nobody waits for.
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'

const source = readFileSync(resolve(__dirname, '../../../src/linux/bridge_shim_linux.cpp'), 'utf8')
const script = source.slice(source.indexOf('R"JS(') + 5, source.indexOf(')JS"'))

interface Posted {
  message: { kind: string; command?: string; held?: number | null }
  answer: (reply: unknown) => void
}

type Piece = [number, [string, number, unknown][]]

interface ShimWindow {
  __vensilor: { invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown> }
  __vensilorTake: (piece: Piece) => void
}

// One document with the shim in it; `maps` are the maps the shim made, in order (the second
// holds the pieces still arriving).
function documentWithShim() {
  const posted: Posted[] = []
  const maps: Map<unknown, unknown>[] = []
  class SeenMap<K, V> extends Map<K, V> {
    constructor() {
      super()
      maps.push(this as Map<unknown, unknown>)
    }
  }
  const page: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        vensilor: {
          postMessage: (message: Posted['message']) =>
            new Promise((resolve) => posted.push({ message, answer: resolve })),
        },
      },
    },
  }
  new Function('window', 'Map', script)(page, SeenMap)
  const shim = page as unknown as ShimWindow
  return { shim, posted, arriving: () => maps[1].size }
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('the bridge shim', () => {
  it('joins a whole answer from its pieces, then takes the next as its changes', async () => {
    const { shim, posted, arriving } = documentWithShim()
    const first = shim.__vensilor.invoke('snapshot')
    shim.__vensilorTake([1, [['version', 0, '1'], ['queue', 1, [{ id: 'a' }]]]])
    shim.__vensilorTake([1, [['queue', 2, [{ id: 'b' }]]]])
    posted[0].answer({ serial: 1, pieces: 2 })
    expect(await first).toEqual({ version: '1', queue: [{ id: 'a' }, { id: 'b' }] })
    expect(arriving()).toBe(0)

    const second = shim.__vensilor.invoke('snapshot')
    expect(posted[1].message.held).toBe(1)
    posted[1].answer({ serial: 2, base: 1, changes: JSON.stringify([['version', 0, '2'], ['queue', 1, [[0, 1, 1]], []]]) })
    expect(await second).toEqual({ version: '2', queue: [{ id: 'b' }] })
  })

  it('drops pieces that no call of this document waits for, as after a reload', async () => {
    const { shim, posted, arriving } = documentWithShim()
    shim.__vensilorTake([4, [['queue', 1, [{ id: 'from the document before' }]]]])
    expect(arriving()).toBe(0)

    // Its own call still joins its own pieces.
    const call = shim.__vensilor.invoke('snapshot')
    expect(posted[0].message.held).toBeNull()
    shim.__vensilorTake([5, [['version', 0, '5']]])
    posted[0].answer({ serial: 5, pieces: 1 })
    expect(await call).toEqual({ version: '5' })
    shim.__vensilorTake([5, [['version', 0, 'a piece late and alone']]])
    expect(arriving()).toBe(0)
  })

  it('ends the wait of an answer whose piece was lost, and asks the next against what it holds', async () => {
    const { shim, posted, arriving } = documentWithShim()
    const held = shim.__vensilor.invoke('snapshot')
    posted[0].answer({ serial: 1, whole: JSON.stringify({ version: '1' }) })
    await held

    const lost = shim.__vensilor.invoke('snapshot')
    let outcome = 'waiting'
    lost.then(
      () => (outcome = 'answered'),
      (error: unknown) => (outcome = String(error)),
    )
    shim.__vensilorTake([2, [['version', 0, '2'], ['queue', 1, [{ id: 'a' }]]]])
    posted[1].answer({ serial: 2, pieces: 2 })
    await settled()
    expect(outcome).toBe('waiting')
    expect(arriving()).toBe(1)

    // The page gives up and calls again: the call names the answer it holds, not the lost one.
    const next = shim.__vensilor.invoke('snapshot')
    expect(posted[2].message.held).toBe(1)
    posted[2].answer({ serial: 3, whole: JSON.stringify({ version: '3' }) })
    expect(await next).toEqual({ version: '3' })
    await settled()
    expect(outcome).toBe('The answer was lost')
    expect(arriving()).toBe(0)
  })
})
