import { VueQueryPlugin } from '@tanstack/vue-query'
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import App from '../../src/App.vue'
import type { Snapshot, WatchedFile } from '../../src/bridge/contract'
import type { Transport } from '../../src/bridge/transport'
import { createQueryClient } from '../../src/shell/queryClient'

function snapshotWith(toFile: number): Snapshot {
  return {
    account: { origin: 'https://w.example', tenant_id: 't', user_uuid: 'u', name: 'Dana Whitfield', workspace_name: 'W' },
    settings: { autostart: false, recent_clients: [], watched_folders: [] },
    queue: [],
    edits: [],
    to_file: Array.from({ length: toFile }, (_, i) => ({ id: `w${i}`, file_name: `Scan ${i}.pdf` }) as WatchedFile),
    version: '0.1.11',
    update: null,
  }
}

// The native side as the page meets it: each snapshot call waits until the test answers it.
function nativeSide() {
  const snapshots: ((answer: Snapshot) => void)[] = []
  const listeners = new Map<string, (payload: unknown) => void>()
  const native: Transport = {
    invoke: vi.fn((command: string) =>
      command === 'snapshot' ? new Promise((resolve) => snapshots.push(resolve)) : new Promise(() => undefined)),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      listeners.set(event, handler)
      return () => void listeners.delete(event)
    }),
    scaleFactor: vi.fn(async () => 1),
    onScaleChanged: vi.fn(async () => () => undefined),
    onDragDrop: vi.fn(async () => () => undefined),
    startDragging: vi.fn(async () => undefined),
  }
  return { native, snapshots, changed: () => listeners.get('desktop:changed')?.(null) }
}

afterEach(() => {
  delete window.__vensilor
  document.body.innerHTML = ''
})

describe('App and the native snapshot', () => {
  it('answers a burst of changes during a snapshot call with exactly one more, then shows the newest state', async () => {
    const side = nativeSide()
    window.__vensilor = side.native
    const wrapper = mount(App, { attachTo: document.body, global: { plugins: [[VueQueryPlugin, { queryClient: createQueryClient() }]] } })
    const toFileCount = () => wrapper.find('aside button').text()

    await vi.waitFor(() => expect(side.snapshots).toHaveLength(1))
    side.snapshots[0](snapshotWith(0))
    await vi.waitFor(() => expect(side.native.listen).toHaveBeenCalledWith('desktop:changed', expect.any(Function)))
    await flushPromises()
    expect(toFileCount()).toBe('To file')

    side.changed()
    expect(side.snapshots).toHaveLength(2)
    for (let i = 0; i < 5; i++) side.changed()
    await flushPromises()
    expect(side.snapshots).toHaveLength(2)

    side.snapshots[1](snapshotWith(1))
    await vi.waitFor(() => expect(side.snapshots).toHaveLength(3))
    side.snapshots[2](snapshotWith(3))
    await vi.waitFor(() => expect(toFileCount()).toBe('To file3'))
    await flushPromises()
    expect(side.snapshots).toHaveLength(3)
    wrapper.unmount()
  })
})
