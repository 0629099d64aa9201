import type { Page } from 'playwright-core'
import { describe, expect, inject, it } from 'vitest'
import { ACME, CLIENTS, TAX, openPage, scenario, sharedBrowser } from './harness'

const browser = sharedBrowser()
const url = inject('pageUrl')
const fake = (page: Page, run: string): Promise<void> => page.evaluate(`(() => { const f = window.__fake; ${run} })()`)

const DELGADO = CLIENTS[3]
const UPLOAD = {
  id: 'q-deed', account: 'key', file_name: 'Deed.pdf', state: 'uploading', attempts: 0, retry_at: 0, error: null,
  destination: { client_uuid: DELGADO.uuid, client_name: DELGADO.name, folder_uuid: null, folder_name: 'Files', destination: 'root' },
  version_of: null, parts: [], part_checksums: ['a'], web_url: null,
}

// The box of what the main area shows (the child of the area that holds the heading) beside
// the area's own, and the heading's text.
async function shownView(page: Page) {
  return page.evaluate(() => {
    const main = document.getElementById('main')!
    const heading = main.querySelector('h1')
    let view: Element | null = heading
    while (view && view.parentElement !== main) view = view.parentElement
    const box = (element: Element) => {
      const { left, right, top, bottom } = element.getBoundingClientRect()
      return { left, right, top, bottom }
    }
    return { heading: heading?.textContent?.trim() ?? null, view: view ? box(view) : null, main: box(main) }
  })
}

// What the main area is made of, in order: an element by its tag and test name, else its kind
// of node. A drag that leaves the page as it was leaves this as it was.
function mainNodes(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [...document.getElementById('main')!.childNodes].map((node) =>
      node instanceof Element ? `${node.tagName.toLowerCase()}${node.getAttribute('data-test') ? `[${node.getAttribute('data-test')}]` : ''}` : node.nodeName,
    ),
  )
}

// Whole and in its place: the heading asked for, and a box as wide as the main area that
// reaches down to its end (an alert line may sit above it).
async function expectShown(page: Page, heading: string) {
  await page.locator('#main h1', { hasText: heading }).waitFor()
  const shown = await shownView(page)
  expect(shown.heading).toBe(heading)
  expect(shown.view).not.toBeNull()
  const { view, main } = shown as { view: NonNullable<typeof shown.view>; main: typeof shown.main }
  expect([view.left, view.right, view.bottom]).toEqual([main.left, main.right, main.bottom])
  expect(view.top).toBeGreaterThanOrEqual(main.top)
  expect(view.top).toBeLessThan(main.top + 60)
}

const endings: { name: string; end: (page: Page, at: { x: number; y: number }) => Promise<void> }[] = [
  { name: 'leaving the window', end: (page) => fake(page, `f.drag('leave', 0, 0)`) },
  {
    // The desktop cancels the drag on Escape and tells the window that it left.
    name: 'Escape',
    end: async (page) => {
      await page.keyboard.press('Escape')
      await fake(page, `f.drag('leave', 0, 0)`)
    },
  },
  {
    name: 'a refused drop',
    end: async (page, at) => {
      await fake(page, `f.failures.accept_drop = 'These files are not accepted'`)
      await fake(page, `f.drag('drop', ${at.x}, ${at.y}, ['/home/dana/a.pdf', '/home/dana/b.pdf'])`)
      await page.getByText('These files could not be added').waitFor()
      await fake(page, `f.drag('leave', 0, 0)`)
    },
  },
]

describe('the page after a file drag over a listing', () => {
  it.each(endings)('stays whole when the drag ends by $name', async ({ end }) => {
    const { page, problems, finish } = await openPage(browser(), url, scenario({ queue: [UPLOAD] }))
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console error: ${message.text()}`)
    })
    await page.getByRole('option', { name: ACME.name }).first().click()
    await page.locator(`[data-drop-folder="${TAX.uuid}"]`).click()
    await expectShown(page, TAX.name)
    await page.locator('[data-test="file-row"]', { hasText: 'Statement 01.pdf' }).waitFor()
    const before = await mainNodes(page)

    // Over the folder's rows, one after another, as a drag passes down the list.
    const rows = page.locator('[data-test="file-row"]')
    let at = { x: 0, y: 0 }
    for (const index of [0, 3, 6]) {
      const box = (await rows.nth(index).boundingBox())!
      at = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
      await fake(page, `f.drag('enter', ${at.x}, ${at.y}); f.drag('over', ${at.x}, ${at.y})`)
      await page.locator('[data-test="drop-overlay"]', { hasText: `Drop to add to ${TAX.name}` }).waitFor()
    }
    await end(page, at)
    await page.locator('[data-test="drop-overlay"]').waitFor({ state: 'detached' })
    await expectShown(page, TAX.name)
    const after = await mainNodes(page)
    // A refused drop puts its alert line where the place kept for it was, and nothing else moves.
    expect(after.map((node) => (node === 'p' ? '#comment' : node))).toEqual(before)

    await page.locator('[data-test="to-file"]').click()
    await expectShown(page, 'To file')
    await page.getByText('scan0001.pdf').waitFor()

    await page.getByRole('option', { name: CLIENTS[1].name }).first().click()
    await expectShown(page, CLIENTS[1].name)

    await page.locator('[data-test="activity"]').click()
    await page.getByRole('button', { name: /Deed\.pdf/ }).click()
    await expectShown(page, DELGADO.name)
    await page.locator('[data-test="arriving-row"]', { hasText: 'Deed.pdf' }).waitFor()

    // Back where the drag was, and once more to the list of files to file.
    await page.getByRole('option', { name: ACME.name }).first().click()
    await expectShown(page, ACME.name)
    await page.locator('[data-test="to-file"]').click()
    await expectShown(page, 'To file')
    await finish()
  })
})
