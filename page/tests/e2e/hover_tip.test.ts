import type { Browser } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import { ACME, acmeRoot, calls, launch, openPage, scenario, uuid } from './harness'

let browser: Browser
const url = inject('pageUrl')

beforeAll(async () => {
  browser = await launch()
})
afterAll(async () => {
  await browser?.close()
})

describe('the hover tip', () => {
  it('hides when the pointer leaves its element and lets the row below take the click', async () => {
    const { page, finish } = await openPage(browser, url, scenario())
    await page.getByRole('option', { name: ACME.name }).first().click()
    const rows = page.locator('[data-test="file-row"]')
    await rows.filter({ hasText: 'Notes.md' }).waitFor()

    // The signed file's status has a wide tip that lies over the next row's file name.
    const element = rows.filter({ hasText: 'Engagement letter.pdf' }).locator('span[tabindex="0"]')
    const from = (await element.boundingBox())!
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2)
    const tip = page.locator('[data-hover-tip]', { hasText: 'Part of a signature request' })
    await tip.waitFor()

    // A point on both the tip and the next row's name: the tip takes the click there if it stays.
    const name = rows.filter({ hasText: 'Budget 2025.xlsx' }).getByRole('button', { name: 'Budget 2025.xlsx', exact: true })
    const over = (await tip.boundingBox())!
    const target = (await name.boundingBox())!
    const left = Math.max(over.x, target.x)
    const right = Math.min(over.x + over.width, target.x + target.width)
    const top = Math.max(over.y, target.y)
    const bottom = Math.min(over.y + over.height, target.y + target.height)
    expect(right - left).toBeGreaterThan(8)
    expect(bottom - top).toBeGreaterThan(4)
    const x = (left + right) / 2
    const y = (top + bottom) / 2

    await page.mouse.move(from.x + from.width / 2, from.y + from.height + 4, { steps: 4 })
    await page.mouse.move(x, y, { steps: 8 })
    await tip.waitFor({ state: 'detached' })
    await page.mouse.down()
    await page.mouse.up()
    await expect.poll(() => calls(page, 'open_for_editing')).toEqual([{ file: uuid(202), destination: acmeRoot() }])
    await finish()
  })

  it('goes when its button opens the file chooser, and does not come back with the focus the chooser gives back', async () => {
    const { page, finish } = await openPage(browser, url, scenario({ chooserTakesFocus: true }))
    await page.getByRole('option', { name: ACME.name }).first().click()
    const add = page.getByRole('button', { name: 'Add files' })
    await add.hover()
    const tip = page.locator('[data-hover-tip]', { hasText: `Add to ${ACME.name}` })
    await tip.waitFor()

    await add.click()
    await tip.waitFor({ state: 'detached' })
    await expect.poll(() => page.evaluate(() => (window as any).__fake.choosersClosed)).toBe(1)
    // The focus is back on the button; what it starts is drawn by the next frames.
    expect(await add.evaluate((button) => button === document.activeElement)).toBe(true)
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
    expect(await page.locator('[data-hover-tip]').count()).toBe(0)

    // A tip is still the pointer's to show: away and back, it shows again.
    await page.mouse.move(5, 5)
    await add.hover()
    await tip.waitFor()
    await finish()
  })
})
