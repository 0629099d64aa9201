// The one adapter between the page and the native side. The program injects
// `window.__vensilor` before the page runs; tests inject a fake with the same surface.

export type Unlisten = () => void

// Positions are physical pixels relative to the web view.
export interface NativeDragDrop {
  kind: 'enter' | 'over' | 'drop' | 'leave'
  x: number
  y: number
  paths: string[]
}

export interface Transport {
  // Resolves with the command's JSON result; rejects with the native message text (a string).
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>
  scaleFactor(): Promise<number>
  onScaleChanged(handler: (factor: number) => void): Promise<Unlisten>
  onDragDrop(handler: (event: NativeDragDrop) => void): Promise<Unlisten>
  startDragging(): Promise<void>
}

declare global {
  interface Window {
    __vensilor?: Transport
  }
}

export function transport(): Transport {
  const native = window.__vensilor
  if (!native) throw new Error('The desktop bridge is unavailable')
  return native
}
