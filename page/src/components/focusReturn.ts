// The focus that a closing dialog gives back to the control that opened it is not the user's
// move: a tip on that control must not open for it. Nor is the focus that comes back with the
// window, when the desktop's own dialog (the file chooser) or another program lets it go.
let givingBack = false
let windowReturning = false

addEventListener('blur', (event) => {
  if (event.target === window) windowReturning = true
})
// The page's element takes its focus back in the same task as the window, before or after it.
addEventListener('focus', (event) => {
  if (event.target === window) setTimeout(() => (windowReturning = false), 0)
})

export function giveFocusBack(element: HTMLElement, options?: FocusOptions) {
  givingBack = true
  try {
    element.focus(options)
  } finally {
    givingBack = false
  }
}

export const focusGivenBack = () => givingBack || windowReturning
