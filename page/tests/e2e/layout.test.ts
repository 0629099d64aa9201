import type { Page } from 'playwright-core'
import { describe, expect, inject, it } from 'vitest'
import { ACCOUNT, CLIENTS, openPage, sharedBrowser, scenario, settled, shot, uuid } from './harness'

const browser = sharedBrowser()
const url = inject('pageUrl')

const LONG_CLIENT = { uuid: uuid(60), name: 'Montgomery-Vanderbilt Family Irrevocable Trust of 2019', created_at: '2024-01-01' }
const LONG_FOLDER = { uuid: uuid(61), name: 'Correspondence with the Internal Revenue Service 2019-2024', parent_uuid: null }
const LONG_SUBFOLDER = 'Letters received from the examiner about the 2021 return, and the replies sent for the trustees'
const LONG_FILE = 'Montgomery-Vanderbilt Family Trust 2024 Amended Return (signed copy).pdf'
const FIVE_GB = 5 * 1024 ** 3
// Saved in another year, so its date carries the year: the widest date the page writes.
const LAST_YEAR = Math.floor(new Date(new Date().getFullYear() - 1, 10, 11, 12).getTime() / 1000)

function longNames() {
  const file = (n: number, name: string, size: number) => ({
    uuid: uuid(n), name, size, updated_at: LAST_YEAR, locked: null, web_url: `${ACCOUNT.origin}/files/${n}`,
  })
  const items = Array.from({ length: 9 }, (_, i) => ({ uuid: uuid(470 + i), name: `Brokerage statement ${i + 1} of 9, all accounts`, has_document: i % 3 === 0 }))
  return scenario({
    clients: [LONG_CLIENT, ...CLIENTS],
    folders: {
      [`${LONG_CLIENT.uuid}/root`]: [LONG_FOLDER, { uuid: uuid(62), name: 'Payroll', parent_uuid: null }],
      [`${LONG_CLIENT.uuid}/${LONG_FOLDER.uuid}`]: [{ uuid: uuid(63), name: LONG_SUBFOLDER, parent_uuid: LONG_FOLDER.uuid }],
    },
    files: {
      [`${LONG_CLIENT.uuid}/${LONG_FOLDER.uuid}`]: [file(601, LONG_FILE, FIVE_GB), file(602, 'Notes.txt', 900)],
    },
    jobs: {
      [LONG_CLIENT.uuid]: [{
        uuid: uuid(460), name: '2024 Trust Return and the amended 2023 return with schedules', due_date: `${new Date().getFullYear()}-10-15`,
        requests: [{ name: 'Year-end documents', items }],
      }],
    },
    settings: {
      autostart: false,
      recent_clients: [{ client_uuid: LONG_CLIENT.uuid, client_name: LONG_CLIENT.name, folder_uuid: null, folder_name: 'Files', destination: 'root' }],
      watched_folders: [{ path: '/home/dana/Documents/Vensilor Print', since: 0, existing: [] }],
    },
    edits: [{
      id: 'edit-1', file_uuid: uuid(602), file_name: 'Notes.txt', local_path: '/tmp/Notes.txt', base_version: 1, synced_checksum: 'x',
      state: 'open', pending_item: null, closing: false,
      copy_to: { client_uuid: LONG_CLIENT.uuid, client_name: LONG_CLIENT.name, folder_uuid: null, folder_name: 'Files', destination: 'root' },
    }],
    to_file: [
      { id: 'w1', path: `/home/dana/Documents/Vensilor Print/${LONG_FILE}`, file_name: LONG_FILE, file_size: FIVE_GB, detected_at: LAST_YEAR, state: 'to_file', queue_item: null },
      { id: 'w2', path: '/home/dana/Documents/Vensilor Print/scan0001.pdf', file_name: 'scan0001.pdf', file_size: 1_800_000, detected_at: LAST_YEAR, state: 'to_file', queue_item: null },
    ],
  })
}

// Texts that may take a second line: messages and explanations, not names or columns.
const MAY_WRAP = '[role="alert"], .empty, [data-test="activity"]'

// Every text of the regions that takes more than one line, is cut without an ellipsis, or lies
// outside the window where no scrolling box holds it; and every control named that is not wholly
// in view. One line each.
function faults(page: Page, regions: string, controls: string[] = []): Promise<string[]> {
  return page.evaluate(({ regions, controls, mayWrap }) => {
    const found: string[] = []
    const clipped = (element: Element) => getComputedStyle(element).overflowX !== 'visible'
    const scrolls = (element: Element) => /auto|scroll/.test(getComputedStyle(element).overflowY)
    const lines = (rects: DOMRect[]) => {
      const bottoms = rects.map((r) => r.bottom).sort((a, b) => a - b)
      return bottoms.filter((b, i) => i === 0 || b - bottoms[i - 1] > 4).length
    }
    for (const root of document.querySelectorAll(regions)) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent?.trim() ?? ''
        const element = node.parentElement
        if (!text || !element || element.closest('.sr-only, [data-hover-tip]') || !element.checkVisibility({ visibilityProperty: true })) continue
        const range = document.createRange()
        range.selectNodeContents(node)
        const rects = [...range.getClientRects()].filter((r) => r.width > 0)
        if (!rects.length) continue
        if (!element.closest(mayWrap) && lines(rects) > 1) found.push(`wraps: ${text}`)
        let box: Element | null = element
        while (box && !clipped(box)) box = box.parentElement
        const whole = range.getBoundingClientRect()
        if (box && box !== document.documentElement && box.scrollWidth > box.clientWidth + 1) {
          const outer = box.getBoundingClientRect()
          const style = getComputedStyle(box)
          const ellipsis = style.textOverflow === 'ellipsis' && !/flex|grid/.test(style.display)
          if ((whole.right > outer.right + 1 || whole.left < outer.left - 1) && !ellipsis) found.push(`cut without an ellipsis: ${text}`)
        }
        // What a clipping box cuts off is not drawn, so only what it lets through can lie outside.
        const drawn = box && box !== document.documentElement ? box.getBoundingClientRect() : whole
        const outside = drawn.left < -1 || drawn.top < -1 || drawn.right > innerWidth + 1 || drawn.bottom > innerHeight + 1
        let holder: Element | null = element
        while (holder && !scrolls(holder)) holder = holder.parentElement
        if (outside && !holder) found.push(`outside the window: ${text}`)
      }
    }
    for (const name of controls) {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)
      if (!button) {
        found.push(`no button ${name}`)
        continue
      }
      const rect = button.getBoundingClientRect()
      let view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight }
      for (let up = button.parentElement; up; up = up.parentElement) {
        if (getComputedStyle(up).overflowY === 'visible') continue
        const r = up.getBoundingClientRect()
        view = { left: Math.max(view.left, r.left), top: Math.max(view.top, r.top), right: Math.min(view.right, r.right), bottom: Math.min(view.bottom, r.bottom) }
      }
      if (rect.left < view.left - 1 || rect.top < view.top - 1 || rect.right > view.right + 1 || rect.bottom > view.bottom + 1)
        found.push(`not in view: ${name}`)
    }
    return found
  }, { regions, controls, mayWrap: MAY_WRAP })
}

// The tip that shows the whole of a cut name, opened by the pointer and by the keyboard's focus.
async function showsWholeName(page: Page, name: string, target: ReturnType<Page['locator']>, focusable: ReturnType<Page['locator']> = target) {
  const tip = page.locator('[data-hover-tip]', { hasText: name })
  await target.hover()
  await tip.waitFor()
  await page.mouse.move(0, innerHeightOf(page))
  await tip.waitFor({ state: 'detached' })
  await focusable.focus()
  await tip.waitFor()
  await focusable.blur()
  await tip.waitFor({ state: 'detached' })
}
const innerHeightOf = (page: Page) => (page.viewportSize()?.height ?? 600) - 1

for (const [width, height] of [[1000, 700], [800, 600]]) {
  describe(`the layout at ${width}×${height}`, () => {
    it('keeps the To file list on one line a row, with room for the names first', async () => {
      const { page, finish } = await openPage(browser(), url, longNames(), { viewport: { width, height } })
      await page.locator('[data-test="to-file"]').click()
      const row = page.locator('[data-test="to-file-row"]', { hasText: 'scan0001.pdf' })
      await row.waitFor()
      await expect.poll(() => page.locator('[data-test="suggested"]', { hasText: LONG_CLIENT.name }).count()).toBe(1)
      await settled(page)
      await shot(page, `layout-to-file-${width}x${height}`)
      expect(await faults(page, 'main, aside')).toEqual([])
      // The short name is shown whole; the long one is cut, and shown whole on hover and focus.
      const short = await row.getByRole('button', { name: 'scan0001.pdf', exact: true }).evaluate((e) => e.scrollWidth <= e.clientWidth)
      expect(short).toBe(true)
      const long = page.getByRole('button', { name: LONG_FILE, exact: true })
      await showsWholeName(page, LONG_FILE, long)
      await finish()
    })

    it('keeps the file browser, its trail and the sidebar on one line a row', async () => {
      const { page, finish } = await openPage(browser(), url, longNames(), { viewport: { width, height } })
      const client = page.locator('aside').getByRole('option', { name: LONG_CLIENT.name }).first()
      await client.click()
      await page.locator('[data-test="folder-row"]', { hasText: 'Payroll' }).waitFor()
      await page.locator('[data-test="folder-row"]', { hasText: LONG_FOLDER.name }).click()
      await page.getByRole('button', { name: LONG_FILE, exact: true }).waitFor()
      await page.locator('[data-test="folder-row"]').first().waitFor()
      await settled(page)
      await shot(page, `layout-file-browser-${width}x${height}`)
      expect(await faults(page, 'main, aside')).toEqual([])
      const trail = page.getByRole('navigation', { name: 'Folder' }).getByRole('button', { name: LONG_CLIENT.name })
      await showsWholeName(page, LONG_CLIENT.name, trail)
      await showsWholeName(page, LONG_CLIENT.name, client)
      await showsWholeName(page, LONG_FILE, page.getByRole('button', { name: LONG_FILE, exact: true }))
      const folder = page.locator('[data-test="folder-row"]').first()
      await showsWholeName(page, LONG_SUBFOLDER, folder)
      await finish()
    })

    it('scrolls the filing dialog\'s body and keeps its buttons in view', async () => {
      const { page, finish } = await openPage(browser(), url, longNames(), { viewport: { width, height } })
      await page.locator('[data-test="to-file"]').click()
      // Where the list is narrow the suggestion does not show in it, but the dialog starts with it.
      await expect.poll(() => page.locator('[data-test="suggested"]', { hasText: LONG_CLIENT.name }).count()).toBe(1)
      await page.getByRole('button', { name: `File ${LONG_FILE}` }).click()
      const dialog = page.getByRole('dialog')
      await dialog.getByRole('button', { name: LONG_FOLDER.name }).click()
      await dialog.getByRole('button', { name: /2024 Trust Return/ }).click()
      await dialog.getByText('Use in Year-end documents').waitFor()
      await settled(page)
      await shot(page, `layout-filing-dialog-${width}x${height}`)
      expect(await faults(page, '[role="dialog"]', ['Cancel', `File to ${LONG_FOLDER.name}`])).toEqual([])
      await finish()
    })
  })
}
