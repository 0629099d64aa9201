// The focus that a closing dialog gives back to the control that opened it is not the user's
// move: a tip on that control must not open for it.
let givingBack = false

export function giveFocusBack(element: HTMLElement, options?: FocusOptions) {
  givingBack = true
  try {
    element.focus(options)
  } finally {
    givingBack = false
  }
}

export const focusGivenBack = () => givingBack
