// Menus and tips are drawn in a layer of their own inside the landmark they belong to, so that
// assistive technology finds them in the region the user works in. The layer holds nothing
// else: the nodes a floating piece leaves behind never sit beside a view that the page swaps,
// where the next view would be put before one of them after it has gone.
export const FLOATING_LAYER = 'data-floating-layer'

export function layerOf(landmark: Element | null): HTMLElement | null {
  return landmark?.querySelector<HTMLElement>(`:scope > [${FLOATING_LAYER}]`) ?? null
}

// The main area's layer; the page's end while the workspace is not shown.
export function menuHome(): string | HTMLElement {
  return layerOf(document.getElementById('main')) ?? 'body'
}
