// Each icon is a list of shapes on a 24-unit grid: "circle:cx,cy,r", "rect:x,y,w,h,r", else path data.
const page = 'M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z'
const fold = 'M14 3v5h5'
const closedFolder = 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'

export const ICONS: Record<string, readonly string[]> = {
  users: ['circle:9,8,3.5', 'M2.5 20c0-3.6 2.9-6 6.5-6s6.5 2.4 6.5 6', 'M16 4.5a3.5 3.5 0 0 1 0 7', 'M18 14.4c2.1.7 3.5 2.8 3.5 5.6'],
  upload: ['M12 16V4', 'M7 9l5-5 5 5', 'M4 20h16'],
  inbox: [
    'M3 13h5l1.5 2.5h5L16 13h5',
    'M3 13v5a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-5',
    'M3 13l2.6-7a1.5 1.5 0 0 1 1.4-1h10a1.5 1.5 0 0 1 1.4 1L21 13',
  ],
  settings: [
    'circle:12,12,3',
    'M12 2.5v2.5', 'M12 19v2.5', 'M2.5 12H5', 'M19 12h2.5',
    'M5.3 5.3l1.8 1.8', 'M16.9 16.9l1.8 1.8', 'M5.3 18.7l1.8-1.8', 'M16.9 7.1l1.8-1.8',
    'circle:12,12,7',
  ],
  search: ['circle:11,11,7', 'M20 20l-4-4'],
  plus: ['M12 5v14', 'M5 12h14'],
  folder: [closedFolder],
  'folder-plus': [closedFolder, 'M12 10v6', 'M9 13h6'],
  'folder-open': [
    'M3 17V7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1',
    'M3 17l2.6-6a1.5 1.5 0 0 1 1.4-1h13.3a1 1 0 0 1 .9 1.4L18.6 18a2 2 0 0 1-1.8 1H5a2 2 0 0 1-2-2z',
  ],
  file: [page, fold],
  'file-text': [page, fold, 'M9 9h2', 'M9 13h6', 'M9 17h6'],
  'file-sheet': [page, fold, 'rect:8,12,8,6,0.5', 'M12 12v6', 'M8 15h8'],
  image: ['rect:3,4,18,16,2', 'circle:8.5,9.5,1.5', 'M21 16l-5-5L5 20'],
  external: ['M14 4h6v6', 'M20 4l-9 9', 'M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4'],
  'chevron-right': ['M9 6l6 6-6 6'],
  'arrow-left': ['M19 12H5', 'M11 6l-6 6 6 6'],
  x: ['M6 6l12 12', 'M18 6L6 18'],
  retry: ['M20 11a8 8 0 0 0-14.3-4.9L4 8', 'M4 4v4h4', 'M4 13a8 8 0 0 0 14.3 4.9L20 16', 'M20 20v-4h-4'],
  check: ['M5 12.5l4.5 4.5L19 7'],
  alert: ['circle:12,12,9', 'M12 7.5v5', 'M12 16h.01'],
}

export type IconShape =
  | { kind: 'circle'; cx: number; cy: number; r: number }
  | { kind: 'rect'; x: number; y: number; width: number; height: number; rx: number }
  | { kind: 'path'; d: string }

export function parseShape(text: string): IconShape {
  const [kind, rest] = text.split(':')
  const n = (rest ?? '').split(',').map(Number)
  if (kind === 'circle' && rest !== undefined) return { kind: 'circle', cx: n[0], cy: n[1], r: n[2] }
  if (kind === 'rect' && rest !== undefined) return { kind: 'rect', x: n[0], y: n[1], width: n[2], height: n[3], rx: n[4] }
  return { kind: 'path', d: text }
}
