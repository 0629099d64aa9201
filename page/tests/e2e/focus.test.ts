import type { Page } from 'playwright-core'
import { describe, expect, inject, it } from 'vitest'
import { ACME, TAX, acmeRoot, calls, openPage, sharedBrowser, scenario, uuid } from './harness'

const browser = sharedBrowser()
const url = inject('pageUrl')

// The focused element by its role and accessible name, roughly as assistive technology names
// it, and whether its ring is drawn; null while the focus is on the document.
function focused(page: Page): Promise<string | null> {
  return page.evaluate(() => {
    const e = document.activeElement
    if (!e || e === document.body) return null
    const tags: Record<string, string> = { BUTTON: 'button', H1: 'heading', H2: 'heading', MAIN: 'main' }
    const role = e.getAttribute('role') ?? (e.tagName === 'INPUT' ? ((e as HTMLInputElement).type === 'search' ? 'searchbox' : 'textbox') : (tags[e.tagName] ?? e.tagName))
    const spoken = (node: Node): string =>
      node instanceof Element
        ? node.getAttribute('aria-hidden') === 'true' ? '' : [...node.childNodes].map(spoken).join(' ')
        : node.nodeType === Node.TEXT_NODE ? (node.textContent ?? '') : ''
    const label = e.getAttribute('aria-label') ?? ((e as HTMLInputElement).labels?.[0] ? spoken((e as HTMLInputElement).labels![0]) : spoken(e))
    return `${role} ${label.replace(/\s+/g, ' ').trim()}${e.matches(':focus-visible') ? '' : ' (no ring)'}`
  })
}

async function tabTo(page: Page, wanted: string, key = 'Tab') {
  const passed: (string | null)[] = []
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press(key)
    const now = await focused(page)
    if (now === wanted) return
    passed.push(now)
  }
  throw new Error(`${key} never reached ${wanted}; it passed ${passed.join(' | ')}`)
}

const upload = (id: string, name: string, state: string) => ({
  id, account: 'key', file_name: name, destination: acmeRoot(), state, attempts: 1, retry_at: 0, error: null,
  version_of: null, parts: [], part_checksums: ['a'], web_url: null,
})

describe('where the focus goes', () => {
  it('to the workspace field that appears, which names the error of a refused sign-in', async () => {
    const { page, finish } = await openPage(browser(), url, scenario({ account: null, failures: { sign_in: 'Use the HTTPS address of your workspace' } }))
    await page.getByText('Sign in to Vensilor').waitFor()
    await tabTo(page, 'button Use a different workspace')
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('textbox Workspace URL')
    const field = page.locator('#workspace-url')
    expect(await field.getAttribute('aria-invalid')).toBeNull()
    await page.keyboard.press('Enter')
    await expect.poll(() => field.getAttribute('aria-invalid')).toBe('true')
    const described = await field.getAttribute('aria-describedby')
    expect(await page.locator(`#${described}`).textContent()).toContain('The sign-in page could not open. Try again.')
    await finish()
  })

  it('past the sidebar by one key, through the Client list by arrows, and Enter opens the one Client left', async () => {
    const { page, finish } = await openPage(browser(), url, scenario())
    await page.getByRole('option', { name: 'Birch Family Trust' }).waitFor()
    await tabTo(page, 'button Skip to main content')
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('heading Choose a Client')

    // The list is one stop; the arrows move within it.
    await tabTo(page, 'option Acme Holdings', 'Shift+Tab')
    await page.keyboard.press('ArrowDown')
    expect(await focused(page)).toBe('option Delgado, Maria')
    await page.keyboard.press('End')
    expect(await focused(page)).toBe('option Jasper Smith')
    await page.keyboard.press('Shift+Tab')
    expect(await focused(page)).toBe('searchbox Find a Client')

    await page.keyboard.type('birch')
    await page.keyboard.press('Tab')
    expect(await focused(page)).toBe('button Clear search')
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Enter')
    await page.locator('main h1', { hasText: 'Birch Family Trust' }).waitFor()
    // Cleared, and then many Clients left: Enter opens none.
    await page.keyboard.press('Tab')
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('searchbox Find a Client')
    await page.keyboard.type('a')
    await page.keyboard.press('Enter')
    await page.waitForTimeout(300)
    expect(await page.locator('main h1').textContent()).toBe('Birch Family Trust')
    await finish()
  })

  it('to the first row of a folder entered, the row after one that went away, and the row retried', async () => {
    const { page, finish } = await openPage(browser(), url, scenario({
      edits: [], queue: [upload('q-a', 'Invoice 7.pdf', 'failed'), upload('q-b', 'Deed.pdf', 'failed')],
    }))
    await page.getByRole('option', { name: ACME.name }).first().click()
    await page.locator('[data-test="arriving-row"]').first().waitFor()
    await tabTo(page, `button ${TAX.name}`)
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('button Client Uploads')
    await tabTo(page, 'button Acme Holdings', 'Shift+Tab')
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('button Client Uploads')

    await tabTo(page, 'button Retry Deed.pdf')
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('button Cancel Deed.pdf')
    await page.keyboard.press('Enter')
    // The fake's cancel announces nothing: the test announces it once the item is cancelling.
    await expect.poll(() => page.evaluate(() => (window as any).__fake.state.queue.find((q: any) => q.id === 'q-b').state)).toBe('cancelling')
    await page.evaluate(() => (window as any).__fake.changed())
    // Cancelling, the row has nothing left to press: the focus goes on to the next row.
    await expect.poll(() => focused(page)).toBe('button Retry Invoice 7.pdf')
    await page.evaluate(() => (window as any).__fake.updateItem('q-b', { state: 'cancelled' }))
    await page.keyboard.press('Tab')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.evaluate(() => (window as any).__fake.state.queue.find((q: any) => q.id === 'q-a').state)).toBe('cancelling')
    await page.evaluate(() => (window as any).__fake.updateItem('q-a', { state: 'cancelled' }))
    await expect.poll(() => focused(page)).toBe('button Engagement letter.pdf')
    expect(await calls(page, 'cancel')).toEqual([{ id: 'q-b' }, { id: 'q-a' }])
    await finish()
  })

  it('with a folder watched from its suggestion, and past a filed PDF to the next one', async () => {
    const { page, finish } = await openPage(browser(), url, scenario())
    await page.locator('[data-test="account"]').click()
    await page.locator('[data-test="watch-suggestion"]').waitFor()
    await tabTo(page, 'button Watch')
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('button Stop watching')
    expect(await page.evaluate(() => document.activeElement?.closest('li')?.textContent)).toContain('/home/dana/ProPDF/TY2024')
    await page.keyboard.press('Escape')
    await expect.poll(() => focused(page)).toBe('button Dana Whitfield Settings')

    await page.locator('[data-test="to-file"]').click()
    await page.locator('[data-test="suggested"]', { hasText: ACME.name }).waitFor()
    await tabTo(page, 'button File Acme Holdings 2024 Tax Return.pdf')
    await page.keyboard.press('Enter')
    const dialog = page.getByRole('dialog')
    await dialog.getByRole('button', { name: 'Change' }).waitFor()
    await tabTo(page, `button ${TAX.name}`)
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('button Client Uploads')
    await tabTo(page, `button File to ${TAX.name}`)
    await page.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    await expect.poll(() => focused(page)).toBe('button scan0001.pdf')
    await tabTo(page, 'button Dismiss scan0001.pdf')
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('heading To file')
    await finish()
  })

  it('to the first row that "More" brought', async () => {
    const { page, finish } = await openPage(browser(), url, scenario())
    await tabTo(page, 'button More Clients')
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('option Kline Orchards')
    await page.getByRole('option', { name: ACME.name }).first().click()
    await page.locator('[data-test="folder-row"]', { hasText: TAX.name }).click()
    await page.getByRole('button', { name: 'More files' }).focus()
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toBe('button Statement 11.pdf')
    await finish()
  })

  it('shows a name as it is, with its leading spaces', async () => {
    const spaced = '  a.pdf'
    const { page, finish } = await openPage(browser(), url, scenario({
      files: { [`${ACME.uuid}/root`]: [{ uuid: uuid(250), name: spaced, size: 1000, updated_at: null, locked: null, web_url: 'x' }] },
    }))
    await page.getByRole('option', { name: ACME.name }).first().click()
    const name = page.locator('[data-test="file-row"] button').first()
    await name.waitFor()
    expect(await name.evaluate((e) => (e as HTMLElement).innerText)).toBe(spaced)
    expect(await name.evaluate((e) => getComputedStyle(e).whiteSpace)).toBe('pre')
    await finish()
  })
})
