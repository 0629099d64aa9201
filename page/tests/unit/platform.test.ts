import { afterEach, describe, expect, it, vi } from 'vitest'
import { pathPieces, showLabel } from '../../src/model/platform'

const AGENTS = {
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
}

afterEach(() => {
  vi.restoreAllMocks()
})

describe('the wording and paths of the system the page runs on', () => {
  it.each([
    ['linux', 'Show in folder', '/home/ann/Tax\\2024/', ['home', 'ann', 'Tax\\2024']],
    ['mac', 'Show in Finder', '/Users/ann/Scans', ['Users', 'ann', 'Scans']],
    ['windows', 'Show in File Explorer', 'C:\\Scans\\', ['C:', 'Scans']],
    ['windows', 'Show in File Explorer', 'D:\\Tax/2024', ['D:', 'Tax', '2024']],
  ] as const)('on %s: "%s", and %s splits into its pieces', (system, label, path, pieces) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(AGENTS[system])
    expect(showLabel()).toBe(label)
    expect(pathPieces(path)).toEqual(pieces)
  })
})
