// Plays the native side for the page in a browser: the bridge's surface over an in-memory
// workspace. Loaded before the page with the scenario as its argument; tests steer it
// through `window.__fake`.
// eslint-disable-next-line no-unused-vars
function installFake(scenario) {
  const TWO_FACTOR = 'Your workspace requires two-factor authentication. Set it up on the Vensilor website, then try again.'
  const state = JSON.parse(JSON.stringify(scenario))
  const listeners = new Map()
  const dragHandlers = new Set()
  const scaleHandlers = new Set()
  const calls = []
  const violations = []
  let nextId = 1

  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`)
  })

  const snapshot = () =>
    JSON.parse(
      JSON.stringify({
        account: state.account,
        settings: state.settings,
        queue: state.queue,
        edits: state.edits,
        to_file: state.to_file,
        version: state.version,
        update: state.update,
      }),
    )

  function emit(event, payload = null) {
    for (const handler of listeners.get(event) ?? []) handler(payload)
  }

  function page(list, number, size) {
    const start = (number - 1) * size
    const next = start + size < list.length ? number + 1 : null
    return { data: list.slice(start, start + size), next }
  }

  function place(client, folder) {
    return `${client}/${folder ?? 'root'}`
  }

  function recordRecent(destination) {
    const entry = { ...destination, task_uuid: null, task_name: null, request_item_uuid: null, request_item_name: null }
    state.settings.recent_clients = [entry, ...state.settings.recent_clients.filter((d) => d.client_uuid !== entry.client_uuid)].slice(0, 8)
  }

  function enqueue(names, destination) {
    const ids = []
    for (const name of names) {
      const id = `q${nextId++}`
      ids.push(id)
      state.queue.push({
        id, account: 'key', file_name: name, destination: JSON.parse(JSON.stringify(destination)), state: 'queued',
        attempts: 0, retry_at: 0, error: null, version_of: null, parts: [], part_checksums: ['a', 'b', 'c', 'd'], web_url: null,
      })
    }
    recordRecent(destination)
    return ids
  }

  const commands = {
    snapshot: () => snapshot(),
    sign_in: ({ origin }) => {
      state.pendingOrigin = origin
      return null
    },
    sign_out: () => {
      state.account = null
      emit('desktop:changed')
      return null
    },
    browse_clients: ({ query, page: number }) => {
      const words = query.toLowerCase().split(' ').filter(Boolean)
      const found = state.clients.filter((c) => words.length === 0 || words.some((w) => c.name.toLowerCase().includes(w)))
      const { data, next } = page(found, number, state.pageSize)
      return { data, next_page: next }
    },
    browse_folders: ({ client, folder, page: number }) => {
      const { data, next } = page(state.folders[place(client, folder)] ?? [], number, state.pageSize)
      return { data, next_page: next }
    },
    browse_files: ({ client, folder, page: number }) => {
      const { data, next } = page(state.files[place(client, folder)] ?? [], number, state.pageSize)
      return { data: { files: data, next_page: next } }
    },
    browse_jobs: ({ client, page: number }) => {
      const { data, next } = page(state.jobs[client] ?? [], number, state.pageSize)
      return { data, next_page: next }
    },
    create_folder: ({ client, parent, name }) => {
      const entry = { uuid: `f${nextId++}`, name, parent_uuid: parent }
      ;(state.folders[place(client, parent)] ??= []).push(entry)
      return { data: entry }
    },
    rename_folder: ({ client, folder, name }) => {
      for (const list of Object.values(state.folders)) for (const f of list) if (f.uuid === folder) f.name = name
      return { data: { uuid: folder, name, client } }
    },
    choose_files: ({ destination }) => {
      const answer = () => {
        enqueue(state.chosenFiles ?? [], destination)
        emit('desktop:changed')
        return null
      }
      if (!state.chooserTakesFocus) return answer()
      // The desktop's file chooser takes the window's focus while it is open and gives it back
      // to the element that had it when it closes.
      const focused = document.activeElement
      focused?.blur()
      window.dispatchEvent(new FocusEvent('blur'))
      return new Promise((resolve) => {
        setTimeout(() => {
          window.dispatchEvent(new FocusEvent('focus'))
          focused?.focus()
          window.__fake.choosersClosed++
          resolve(answer())
        }, 100)
      })
    },
    accept_drop: ({ paths, destination }) => {
      enqueue(paths.map((p) => p.split('/').pop()), destination)
      emit('desktop:changed')
      return null
    },
    retry: ({ id }) => {
      const item = state.queue.find((q) => q.id === id)
      if (!item) throw 'This queue item is unavailable'
      Object.assign(item, { state: 'queued', error: null, attempts: 0 })
      emit('desktop:changed')
      return null
    },
    cancel: ({ id }) => {
      const item = state.queue.find((q) => q.id === id)
      if (item) item.state = 'cancelling'
      return null
    },
    set_autostart: ({ enabled }) => {
      state.settings.autostart = enabled
      emit('desktop:changed')
      return null
    },
    open_web: () => null,
    open_for_editing: () => null,
    show_edit: () => null,
    finish_editing: () => null,
    save_edit_copy: () => null,
    discard_edit: () => null,
    check_update: () => null,
    install_update: () => null,
    watch_suggestions: () =>
      state.suggestions.filter((s) => !state.settings.watched_folders.some((w) => w.path === s.path)),
    watch_folder: ({ suggested }) => {
      const path = suggested ?? state.pickedFolder
      state.settings.watched_folders.push({ path, since: 0, existing: [] })
      emit('desktop:changed')
      return null
    },
    unwatch_folder: ({ path }) => {
      state.settings.watched_folders = state.settings.watched_folders.filter((w) => w.path !== path)
      emit('desktop:changed')
      return null
    },
    file_watched: ({ id, destination }) => {
      const file = state.to_file.find((f) => f.id === id)
      if (!file) throw 'This file is no longer waiting to be filed'
      state.to_file = state.to_file.filter((f) => f.id !== id)
      enqueue([file.file_name], destination)
      emit('desktop:changed')
      return null
    },
    dismiss_watched: ({ id }) => {
      state.to_file = state.to_file.filter((f) => f.id !== id)
      emit('desktop:changed')
      return null
    },
    open_watched: () => null,
  }

  window.__fake = {
    state,
    calls,
    violations,
    TWO_FACTOR,
    // Commands named here reject with the text instead of running.
    failures: state.failures ?? {},
    snapshotDelays: [],
    callsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    emit,
    // What the page listens to now; events sent before it listens are dropped, as natively.
    listening: () => [
      ...[...listeners].filter(([, handlers]) => handlers.size > 0).map(([event]) => event),
      ...(dragHandlers.size > 0 ? ['drag'] : []),
    ],
    changed: () => emit('desktop:changed'),
    completeSignIn(account) {
      state.account = account
      emit('desktop:changed')
    },
    updateItem(id, fields) {
      Object.assign(state.queue.find((q) => q.id === id), fields)
      emit('desktop:changed')
    },
    addFile(client, folder, file) {
      ;(state.files[place(client, folder)] ??= []).push(file)
    },
    drag(kind, x, y, paths = []) {
      const scale = state.scale
      for (const handler of dragHandlers) handler({ kind, x: x * scale, y: y * scale, paths })
    },
    windowDrags: 0,
    choosersClosed: 0,
  }

  window.__vensilor = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) })
      const failure = window.__fake.failures[command]
      if (failure !== undefined) return Promise.reject(failure)
      const body = commands[command]
      if (!body) return Promise.reject(`command ${command} not found`)
      // A snapshot is taken when asked for and may arrive late: tests set its delays one by one.
      if (command === 'snapshot') {
        const taken = snapshot()
        const delay = window.__fake.snapshotDelays.shift() ?? state.latency
        return new Promise((resolve) => setTimeout(() => resolve(taken), delay))
      }
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          try {
            resolve(body(args))
          } catch (error) {
            reject(error)
          }
        }, state.latency)
      })
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event).add(handler)
      return Promise.resolve(() => listeners.get(event).delete(handler))
    },
    scaleFactor: () => Promise.resolve(state.scale),
    onScaleChanged(handler) {
      scaleHandlers.add(handler)
      return Promise.resolve(() => scaleHandlers.delete(handler))
    },
    onDragDrop(handler) {
      dragHandlers.add(handler)
      return Promise.resolve(() => dragHandlers.delete(handler))
    },
    startDragging() {
      window.__fake.windowDrags++
      return Promise.resolve()
    },
  }
}
