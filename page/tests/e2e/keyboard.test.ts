import type { Page } from 'playwright-core'
import { describe, expect, inject, it } from 'vitest'
import { ACCOUNT, ACME, TAX, calls, openPage, sharedBrowser, scenario, uuid } from './harness'

const browser = sharedBrowser()
const url = inject('pageUrl')

interface Focused {
  name: string
  ring: boolean
}

// The focused element's accessible name as a user of assistive technology hears it, roughly,
// and whether a focus ring is drawn around it.
function focused(page: Page): Promise<Focused | null> {
  return page.evaluate(() => {
    const element = document.activeElement
    if (!element || element === document.body) return null
    const style = getComputedStyle(element)
    const ring = (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none'
    const spoken = (node: Node): string =>
      node instanceof Element
        ? node.getAttribute('aria-hidden') === 'true' ? '' : [...node.childNodes].map(spoken).join(' ')
        : node.nodeType === Node.TEXT_NODE ? (node.textContent ?? '') : ''
    const label = element.getAttribute('aria-label') ?? (element as HTMLInputElement).labels?.[0]?.textContent ?? spoken(element)
    return { name: label.replace(/\s+/g, ' ').trim(), ring }
  })
}

// Presses the key until the element named so has the focus; each stop on the way has a ring.
async function moveTo(page: Page, name: string | RegExp, key = 'Tab') {
  const passed: string[] = []
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press(key)
    const now = await focused(page)
    if (!now) continue
    expect(now.ring, `no focus ring on ${now.name}`).toBe(true)
    if (typeof name === 'string' ? now.name === name : name.test(now.name)) return
    passed.push(now.name)
  }
  throw new Error(`${key} never reached ${name}; it passed ${passed.join(' | ')}`)
}

async function focusedName(page: Page) {
  return (await focused(page))?.name ?? ''
}

describe('the page by keyboard alone', () => {
  it('picks a Client, walks into a folder, opens a file menu, files a PDF and opens the settings', async () => {
    const { page, finish } = await openPage(browser(), url, scenario())
    await page.getByRole('option', { name: 'Birch Family Trust' }).waitFor()

    await moveTo(page, ACME.name)
    await page.keyboard.press('Enter')
    await page.locator('h1', { hasText: ACME.name }).waitFor()

    await moveTo(page, TAX.name)
    await page.keyboard.press('Enter')
    await page.locator('h1', { hasText: TAX.name }).waitFor()

    // The row's menu opens from the keyboard's menu key and from Shift+F10.
    await moveTo(page, 'Statement 01.pdf')
    await page.keyboard.press('ContextMenu')
    const menu = page.getByRole('menu')
    await menu.waitFor()
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Open on this computer', 'Open in Vensilor'])
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })
    // The closed menu hands the focus back to its row, a moment after it goes; the key goes there.
    await expect.poll(() => focusedName(page), { timeout: 10_000 }).toBe('Statement 01.pdf')
    await page.keyboard.press('Shift+F10')
    await menu.waitFor()
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    await expect.poll(() => calls(page, 'open_web')).toEqual([{ url: `${ACCOUNT.origin}/files/300` }])

    await moveTo(page, /^To file/, 'Shift+Tab')
    await page.keyboard.press('Enter')
    await page.locator('h1', { hasText: 'To file' }).waitFor()
    await page.locator('[data-test="suggested"]', { hasText: ACME.name }).waitFor()
    await moveTo(page, 'File Acme Holdings 2024 Tax Return.pdf')
    await page.keyboard.press('Enter')
    const dialog = page.getByRole('dialog')
    await dialog.waitFor()
    await moveTo(page, TAX.name)
    await page.keyboard.press('Enter')
    await dialog.getByRole('button', { name: 'File to Tax 2024' }).waitFor()
    await moveTo(page, /2024 Individual Return/)
    await page.keyboard.press('Space')
    await moveTo(page, 'File to Tax 2024')
    await page.keyboard.press('Enter')
    await page.getByText('Acme Holdings 2024 Tax Return.pdf is uploading to Acme Holdings / Tax 2024, on 2024 Individual Return.').waitFor()
    expect(await calls(page, 'file_watched')).toEqual([{
      id: 'w1',
      destination: {
        client_uuid: ACME.uuid, client_name: ACME.name, folder_uuid: TAX.uuid, folder_name: TAX.name, destination: 'folder',
        task_uuid: uuid(400), task_name: '2024 Individual Return',
      },
    }])

    // The activity panel leads to where the upload goes.
    await moveTo(page, '1 file needs attention')
    await page.keyboard.press('Enter')
    await page.getByText('Needs attention', { exact: true }).waitFor()
    expect(await focusedName(page)).toMatch(/^Budget 2025\.xlsx/)
    await moveTo(page, /^Acme Holdings 2024 Tax Return\.pdf/)
    await page.keyboard.press('Enter')
    await page.locator('h1', { hasText: TAX.name }).waitFor()

    // The settings take the focus on their first field and give it back when closed.
    await moveTo(page, /^Dana Whitfield/)
    await page.keyboard.press('Enter')
    await page.getByRole('dialog').getByText('Start at login').waitFor()
    expect(await focusedName(page)).toBe('Start at login')
    await page.keyboard.press('Space')
    await expect.poll(() => calls(page, 'set_autostart')).toEqual([{ enabled: true }])
    await page.keyboard.press('Escape')
    await page.getByRole('dialog').waitFor({ state: 'detached' })
    expect(await focusedName(page)).toMatch(/^Dana Whitfield/)
    await finish()
  })

  it('opens a folder row\'s menu, names a new folder at once and leaves no tip behind', async () => {
    const { page, finish } = await openPage(browser(), url, scenario())
    await page.getByRole('option', { name: ACME.name }).first().click()
    await page.locator('[data-test="folder-row"]', { hasText: 'Payroll' }).waitFor()
    await moveTo(page, 'Payroll')
    await page.keyboard.press('Shift+F10')
    expect(await page.getByRole('menu').getByRole('menuitem').allTextContents()).toEqual(['Open', 'Rename', 'Open in Vensilor'])
    // Opened from the keyboard, the menu starts on its first item.
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    const dialog = page.getByRole('dialog', { name: 'Rename folder' })
    await dialog.waitFor()
    expect(await focusedName(page)).toBe('Folder name')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })

    await moveTo(page, 'New folder', 'Shift+Tab')
    await page.keyboard.press('Enter')
    await page.getByRole('dialog', { name: 'New folder' }).waitFor()
    expect(await focusedName(page)).toBe('Folder name')
    await page.keyboard.type('Receipts')
    await page.keyboard.press('Enter')
    await page.locator('[data-test="folder-row"]', { hasText: 'Receipts' }).waitFor()
    expect(await calls(page, 'create_folder')).toEqual([{ client: ACME.uuid, parent: null, name: 'Receipts' }])
    expect(await focusedName(page)).toBe('New folder')
    await page.waitForTimeout(600)
    expect(await page.locator('[data-hover-tip]').count()).toBe(0)
    await finish()
  })
})
