import { watch, type Directive, type Ref, type WatchSource } from 'vue'
import { giveFocusBack } from './focusReturn'

// What the keyboard can reach: the first of these in a row is where its focus lands.
const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])'

// The focus fell to the document: its element went away, or was turned off.
export function focusLost(): boolean {
  const active = document.activeElement
  return !active || active === document.body || active === document.documentElement
}

export function firstFocusable(root: Element | null | undefined): HTMLElement | null {
  if (!root) return null
  if (root.matches(FOCUSABLE)) return root as HTMLElement
  return root.querySelector<HTMLElement>(FOCUSABLE)
}

export function focusOn(element: HTMLElement | null | undefined): boolean {
  if (!element) return false
  element.focus()
  return document.activeElement === element
}

// A list whose rows come and go with the snapshot or a listing: when the row that held the focus
// goes away, the focus moves to the row after it, else the one before, else `fallback` (the
// list's heading). Rows carry `data-row-key`; `keys` gives them in order.
export function useRowFocus(list: Ref<HTMLElement | null>, keys: WatchSource<string[]>, fallback: () => HTMLElement | null) {
  let key: string | null = null
  let holder: Element | null = null
  let order: string[] = []
  let preferred: string | null = null

  function row(name: string) {
    return list.value?.querySelector(`[data-row-key="${CSS.escape(name)}"]`) ?? null
  }

  function noteFocus(event: FocusEvent) {
    const target = event.target instanceof Element ? event.target : null
    const found = target?.closest('[data-row-key]')
    if (!found || !list.value?.contains(found)) return
    key = found.getAttribute('data-row-key')
    holder = target
  }

  // Where the focus goes now that its row changed: the same row while it still has a control.
  function target(): HTMLElement | null {
    const wanted = preferred !== null ? firstFocusable(row(preferred)) : null
    if (wanted) return wanted
    if (key === null) return fallback()
    const at = order.indexOf(key)
    const after = at < 0 ? [] : order.slice(at + 1)
    const before = at < 0 ? [] : order.slice(0, at).reverse()
    for (const name of [key, ...after, ...before]) {
      const found = firstFocusable(row(name))
      if (found) return found
    }
    return fallback()
  }

  function recover(): boolean {
    const moved = focusOn(target())
    if (moved) preferred = null
    return moved
  }

  // The next recovery lands on this row when it is there (the place an action moves a thing to).
  function expect(name: string) {
    preferred = name
  }

  function reset() {
    key = null
    holder = null
    order = []
  }

  watch(
    keys,
    (now) => {
      if (holder && !holder.isConnected && focusLost()) recover()
      else if (preferred !== null && row(preferred) && focusLost()) recover()
      order = [...now]
    },
    { flush: 'post', immediate: true },
  )

  return { noteFocus, recover, target, expect, reset }
}

// The keyboard's focus ring stays when the window comes back from another one (a native file
// dialog, the app a file opened in): the engine gives the element its focus back without the
// ring, so it is given once more, as the keyboard last left it.
export function keepRingAcrossWindows(): () => void {
  let keyboard = false
  const key = () => {
    keyboard = true
  }
  const pointer = () => {
    keyboard = false
  }
  const back = (event: FocusEvent) => {
    if (event.target !== window || !keyboard) return
    setTimeout(() => {
      const element = document.activeElement
      if (!(element instanceof HTMLElement) || focusLost() || element.matches(':focus-visible')) return
      element.blur()
      giveFocusBack(element, { focusVisible: true } as FocusOptions)
    }, 0)
  }
  window.addEventListener('keydown', key, true)
  window.addEventListener('pointerdown', pointer, true)
  window.addEventListener('focus', back)
  return () => {
    window.removeEventListener('keydown', key, true)
    window.removeEventListener('pointerdown', pointer, true)
    window.removeEventListener('focus', back)
  }
}

// "Disabled while it runs", without `disabled`: a disabled control drops the keyboard's focus to
// the document. The control says it is unavailable and ignores presses until the work ends.
export const vBusy: Directive<HTMLElement, boolean> = {
  // Before the element's own listeners, so that this one runs first.
  created(element) {
    element.addEventListener('click', ignoreWhileBusy)
  },
  mounted(element, { value }) {
    mark(element, value)
  },
  updated(element, { value }) {
    mark(element, value)
  },
  unmounted(element) {
    element.removeEventListener('click', ignoreWhileBusy)
  },
}

function mark(element: HTMLElement, busy: boolean) {
  if (busy) element.setAttribute('aria-disabled', 'true')
  else element.removeAttribute('aria-disabled')
}

function ignoreWhileBusy(event: Event) {
  if ((event.currentTarget as HTMLElement).getAttribute('aria-disabled') !== 'true') return
  event.preventDefault()
  event.stopImmediatePropagation()
}
