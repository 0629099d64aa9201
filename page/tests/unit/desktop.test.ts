import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  desktopApi, onFileDrag, onSignInFailed, startWindowDrag, toFileDragEvent, type FileDragEvent,
} from '../../src/bridge/desktop'
import type { NativeDragDrop, Transport } from '../../src/bridge/transport'

// A transport that records what the page sends and lets a test play the native side.
function fakeTransport() {
  const calls: [string, unknown][] = []
  const listeners = new Map<string, (payload: unknown) => void>()
  let scaleHandler: ((factor: number) => void) | null = null
  let dragHandler: ((event: NativeDragDrop) => void) | null = null
  const removed: string[] = []
  const native: Transport & Record<string, unknown> = {
    invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
      calls.push([command, JSON.parse(JSON.stringify(args))])
      return null
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      listeners.set(event, handler)
      return () => void listeners.delete(event)
    }),
    scaleFactor: vi.fn(async () => 2),
    onScaleChanged: vi.fn(async (handler: (factor: number) => void) => {
      scaleHandler = handler
      return () => {
        removed.push('scale')
        scaleHandler = null
      }
    }),
    onDragDrop: vi.fn(async (handler: (event: NativeDragDrop) => void) => {
      dragHandler = handler
      return () => {
        removed.push('drag')
        dragHandler = null
      }
    }),
    startDragging: vi.fn(async () => undefined),
  }
  return {
    native, calls, listeners, removed,
    scale: (factor: number) => scaleHandler?.(factor),
    drag: (event: NativeDragDrop) => dragHandler?.(event),
  }
}

let fake: ReturnType<typeof fakeTransport>
beforeEach(() => {
  fake = fakeTransport()
  window.__vensilor = fake.native
})
afterEach(() => {
  delete window.__vensilor
})

const where = { client_uuid: 'c', client_name: 'C', folder_uuid: null, folder_name: 'Files', destination: 'root' }

describe('desktopApi', () => {
  it('sends each command with its own lower-case keys, null kept', async () => {
    const cases: [() => Promise<unknown>, string, unknown][] = [
      [() => desktopApi.snapshot(), 'snapshot', {}],
      [() => desktopApi.signIn('https://w.example'), 'sign_in', { origin: 'https://w.example' }],
      [() => desktopApi.signOut(), 'sign_out', {}],
      [() => desktopApi.clients('acme', 1), 'browse_clients', { query: 'acme', page: 1 }],
      [() => desktopApi.files('c', null, 2), 'browse_files', { client: 'c', folder: null, page: 2 }],
      [() => desktopApi.folders('c', 'f', 1), 'browse_folders', { client: 'c', folder: 'f', page: 1 }],
      [() => desktopApi.jobs('c', 3), 'browse_jobs', { client: 'c', page: 3 }],
      [() => desktopApi.createFolder('c', null, 'New'), 'create_folder', { client: 'c', parent: null, name: 'New' }],
      [() => desktopApi.renameFolder('c', 'f', 'Old'), 'rename_folder', { client: 'c', folder: 'f', name: 'Old' }],
      [() => desktopApi.chooseFiles(where), 'choose_files', { destination: where }],
      [() => desktopApi.drop(['/a.pdf'], where), 'accept_drop', { paths: ['/a.pdf'], destination: where }],
      [() => desktopApi.retry('q'), 'retry', { id: 'q' }],
      [() => desktopApi.cancel('q'), 'cancel', { id: 'q' }],
      [() => desktopApi.setAutostart(true), 'set_autostart', { enabled: true }],
      [() => desktopApi.openWeb('https://w.example/x'), 'open_web', { url: 'https://w.example/x' }],
      [() => desktopApi.edit('u', where), 'open_for_editing', { file: 'u', destination: where }],
      [() => desktopApi.showEdit('e'), 'show_edit', { id: 'e' }],
      [() => desktopApi.finishEditing('e'), 'finish_editing', { id: 'e' }],
      [() => desktopApi.saveEditCopy('e'), 'save_edit_copy', { id: 'e' }],
      [() => desktopApi.discardEdit('e'), 'discard_edit', { id: 'e' }],
      [() => desktopApi.checkUpdate(), 'check_update', {}],
      [() => desktopApi.installUpdate(), 'install_update', {}],
      [() => desktopApi.watchSuggestions(), 'watch_suggestions', {}],
      [() => desktopApi.watchFolder(null), 'watch_folder', { suggested: null }],
      [() => desktopApi.unwatchFolder('/w'), 'unwatch_folder', { path: '/w' }],
      [() => desktopApi.fileWatched('w', where), 'file_watched', { id: 'w', destination: where }],
      [() => desktopApi.dismissWatched('w'), 'dismiss_watched', { id: 'w' }],
      [() => desktopApi.openWatched('w'), 'open_watched', { id: 'w' }],
    ]
    for (const [run] of cases) await run()
    expect(fake.calls).toEqual(cases.map(([, command, args]) => [command, args]))
    expect(Object.keys(desktopApi)).toHaveLength(28)
  })

  it('hands on the native rejection text unchanged', async () => {
    fake.native.invoke = vi.fn(() => Promise.reject('Sign in again to continue'))
    await expect(desktopApi.snapshot()).rejects.toBe('Sign in again to continue')
  })
})

describe('sign-in failures', () => {
  it.each([
    ['', 'Sign-in could not finish. Start sign-in again.'],
    [null, 'Sign-in could not finish. Start sign-in again.'],
    [42, 'Sign-in could not finish. Start sign-in again.'],
    ['Sign in again to continue', 'Sign in again to continue'],
  ])('payload %j', async (payload, expected) => {
    const seen: string[] = []
    await onSignInFailed((message) => seen.push(message))
    fake.listeners.get('desktop:sign-in-failed')!(payload)
    expect(seen).toEqual([expected])
  })
})

describe('drag adapter', () => {
  it.each([
    [{ kind: 'enter', x: 10, y: 10, paths: [] }, 2, null],
    [{ kind: 'leave', x: 10, y: 10, paths: ['/x'] }, 2, { type: 'leave', x: 0, y: 0, paths: [] }],
    [{ kind: 'over', x: 300, y: 150, paths: ['/x'] }, 1.5, { type: 'over', x: 200, y: 100, paths: [] }],
    [{ kind: 'drop', x: 20, y: 40, paths: ['/a b.pdf'] }, 2, { type: 'drop', x: 10, y: 20, paths: ['/a b.pdf'] }],
  ] as const)('%o at scale %d', (event, scale, expected) => {
    expect(toFileDragEvent(event as unknown as NativeDragDrop, scale)).toEqual(expected)
  })

  it('follows scale changes and removes drag before scale', async () => {
    const seen: FileDragEvent[] = []
    const stop = await onFileDrag((event) => seen.push(event))
    fake.drag({ kind: 'enter', x: 0, y: 0, paths: [] })
    fake.drag({ kind: 'over', x: 100, y: 60, paths: [] })
    fake.scale(1)
    fake.drag({ kind: 'drop', x: 100, y: 60, paths: ['/a.pdf'] })
    expect(seen).toEqual([
      { type: 'over', x: 50, y: 30, paths: [] },
      { type: 'drop', x: 100, y: 60, paths: ['/a.pdf'] },
    ])
    stop()
    expect(fake.removed).toEqual(['drag', 'scale'])
  })

  it('leaves nothing registered when the drag registration fails', async () => {
    fake.native.onDragDrop = vi.fn(() => Promise.reject('refused'))
    await expect(onFileDrag(() => undefined)).rejects.toBe('refused')
    expect(fake.removed).toEqual(['scale'])
  })
})

describe('window drag', () => {
  function press(init: MouseEventInit, onChild = false) {
    const area = document.createElement('div')
    const child = document.createElement('button')
    area.append(child)
    document.body.append(area)
    area.addEventListener('mousedown', startWindowDrag)
    ;(onChild ? child : area).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init }))
    area.remove()
  }
  it('starts only on a single primary press on the area itself', () => {
    press({ button: 0, detail: 1 })
    press({ button: 2, detail: 1 })
    press({ button: 0, detail: 2 })
    press({ button: 0, detail: 1 }, true)
    expect(fake.native.startDragging).toHaveBeenCalledTimes(1)
  })
})
