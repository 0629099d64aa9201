import type { Page } from 'playwright-core'
import { describe, expect, inject, it } from 'vitest'
import { ACME, accessibilityProblems, acmeRoot, openPage, sharedBrowser, scenario } from './harness'

const browser = sharedBrowser()
const url = inject('pageUrl')

// Each state is checked where it stands; the findings of all of them are reported together.
async function check(page: Page, found: Record<string, string[]>, state: string) {
  const problems = await accessibilityProblems(page)
  if (problems.length) found[state] = problems
}

describe('accessibility', () => {
  it('finds nothing of moderate impact or more on the screens before the workspace', async () => {
    const found: Record<string, string[]> = {}
    const failing = await openPage(browser(), url, scenario({ failures: { snapshot: 'Local storage is unavailable' } }))
    await failing.page.getByText('Vensilor could not load. Try again.').waitFor()
    await check(failing.page, found, 'loading failed')
    await failing.finish()

    const { page, finish } = await openPage(browser(), url, scenario({ account: null, failures: { sign_in: 'Use the HTTPS address of your workspace' } }))
    await page.getByText('Sign in to Vensilor').waitFor()
    await page.getByRole('button', { name: 'Use a different workspace' }).click()
    await check(page, found, 'sign-in')
    await page.getByRole('button', { name: 'Sign in with your browser' }).click()
    await page.getByText('The sign-in page could not open. Try again.').waitFor()
    await check(page, found, 'sign-in refused')
    await finish()
    expect(found).toEqual({})
  })

  it('finds nothing of moderate impact or more on any view or open dialog of the workspace', async () => {
    const upload = (id: string, name: string, state: string) => ({
      id, account: 'key', file_name: name, destination: acmeRoot(), state, attempts: 1, retry_at: 0, error: null,
      version_of: null, parts: [{ PartNumber: 1, ETag: 'e' }], part_checksums: ['a', 'b'], web_url: null,
    })
    const { page, finish } = await openPage(browser(), url, scenario({
      queue: [upload('q-a', 'Invoice 7.pdf', 'failed'), upload('q-b', 'Deed.pdf', 'uploading')],
    }))
    const found: Record<string, string[]> = {}
    await page.getByText('Choose a Client').first().waitFor()
    await page.getByRole('option', { name: 'Birch Family Trust' }).waitFor()
    await check(page, found, 'no Client chosen')

    await page.locator('[data-test="activity"]').click()
    await page.getByText('Needs attention').waitFor()
    await check(page, found, 'activity panel')
    await page.keyboard.press('Escape')

    await page.getByRole('option', { name: ACME.name }).first().click()
    await page.locator('[data-test="file-row"]').first().waitFor()
    await page.locator('[data-test="arriving-row"]').first().waitFor()
    await check(page, found, 'file browser')

    await page.locator('[data-test="folder-row"]', { hasText: 'Payroll' }).click({ button: 'right' })
    await page.getByRole('menu').waitFor()
    await check(page, found, 'row menu')
    await page.keyboard.press('Escape')

    await page.getByRole('button', { name: 'Menu for Payroll' }).click()
    await page.getByRole('menu').waitFor()
    await check(page, found, 'row menu from its button')
    await page.keyboard.press('Escape')

    await page.getByRole('button', { name: 'Actions for Budget 2025.xlsx' }).click()
    await page.getByRole('menu').waitFor()
    await check(page, found, 'editing menu')
    await page.getByRole('menuitem', { name: 'Discard my changes' }).click()
    await page.getByRole('dialog').waitFor()
    await check(page, found, 'discard dialog')
    await page.keyboard.press('Escape')
    await page.getByRole('dialog').waitFor({ state: 'detached' })

    await page.getByRole('button', { name: 'New folder' }).click()
    await page.getByRole('dialog').waitFor()
    await check(page, found, 'folder dialog')
    await page.keyboard.press('Escape')
    await page.getByRole('dialog').waitFor({ state: 'detached' })

    await page.locator('[data-test="to-file"]').click()
    await page.locator('[data-test="suggested"]', { hasText: ACME.name }).waitFor()
    await check(page, found, 'To file')
    await page.getByRole('button', { name: 'File Acme Holdings 2024 Tax Return.pdf' }).click()
    const dialog = page.getByRole('dialog')
    await dialog.getByRole('button', { name: /2024 Individual Return/ }).click()
    await dialog.getByText('Use in Documents').waitFor()
    await check(page, found, 'filing dialog')
    await dialog.getByRole('button', { name: 'Change' }).click()
    await dialog.getByRole('option', { name: 'Birch Family Trust' }).waitFor()
    await check(page, found, 'filing dialog, choosing a Client')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })

    await page.locator('[data-test="account"]').click()
    await page.getByRole('dialog').getByText('ProSeries PDFs (TY2024)').waitFor()
    await check(page, found, 'settings')
    await page.keyboard.press('Escape')
    await page.getByRole('dialog').waitFor({ state: 'detached' })
    expect(found).toEqual({})
    await finish()
  })

  it('finds nothing of moderate impact or more in the empty states', async () => {
    const { page, finish } = await openPage(browser(), url, scenario({ to_file: [], clients: [], folders: {}, files: {} }))
    const found: Record<string, string[]> = {}
    await page.locator('[data-test="to-file"]').click()
    await page.getByText('Nothing to file').waitFor()
    await check(page, found, 'nothing to file')
    await page.getByRole('option', { name: ACME.name }).first().click()
    await page.getByText('No files yet').waitFor()
    await check(page, found, 'empty folder')
    expect(found).toEqual({})
    await finish()
  })
})
