import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import { ACCOUNT, ACME, CLIENTS, TAX, acmeRoot, calls, center, launch, openPage, scenario, shot, uuid } from './harness'

let browser: Browser
const url = inject('pageUrl')

beforeAll(async () => {
  browser = await launch()
})
afterAll(async () => {
  await browser?.close()
})

const text = (page: Page, value: string | RegExp) => page.getByText(value).first()
const fake = <T>(page: Page, run: string): Promise<T> => page.evaluate(`(() => { const f = window.__fake; return ${run} })()`)

async function openAcme(page: Page) {
  await page.getByRole('option', { name: 'Acme Holdings' }).first().click()
  await page.locator('h1', { hasText: 'Acme Holdings' }).waitFor()
  await page.locator('[data-test="folder-row"]').first().waitFor()
}

describe('the page under the policy', () => {
  it('builds into one module script, one stylesheet and the mark, with nothing inline', () => {
    const root = inject('pageRoot')
    const assets = readdirSync(join(root, 'assets')).sort()
    expect(assets.map((name) => name.replace(/-[\w-]+\./, '.'))).toEqual(['index.js', 'mark.png', 'style.css'])
    const html = readFileSync(join(root, 'index.html'), 'utf8')
    expect(html.match(/<script\b[^>]*>/g)).toEqual([expect.stringMatching(/type="module" crossorigin src="\/assets\/index-[\w-]+\.js"/)])
    expect(html).not.toMatch(/<script\b[^>]*>[^<]+<\/script>|<style\b|\sstyle=/)
    const mark = readFileSync(join(root, 'assets', assets.find((name) => name.endsWith('.png'))!))
    // Width, height, bit depth and colour type (6: RGBA) from the PNG header.
    expect([mark.readUInt32BE(16), mark.readUInt32BE(20), mark[24], mark[25]]).toEqual([128, 128, 8, 6])
  })

  it('reports a blocked inline script, so a clean run means no violation', async () => {
    const { page, problems, finish } = await openPage(browser, url, scenario())
    await text(page, 'Whitfield & Co').waitFor()
    expect(problems).toEqual([])
    await page.evaluate(() => {
      const script = document.createElement('script')
      script.textContent = 'window.__ran = true'
      document.body.append(script)
    })
    await expect.poll(() => fake<string[]>(page, 'f.violations')).toHaveLength(1)
    expect(await page.evaluate(() => (window as any).__ran)).toBeUndefined()
    await expect.poll(() => problems.length).toBe(1)
    await page.evaluate(() => ((window as any).__fake.violations.length = 0))
    problems.length = 0
    await finish()
  })
})

describe('sign-in', () => {
  it('starts sign-in in the browser, shows its failure and opens the workspace once signed in', async () => {
    const { page, finish } = await openPage(browser, url, scenario({ account: null }))
    await text(page, 'Sign in to Vensilor').waitFor()
    await text(page, 'File and edit Client documents.').waitFor()
    expect(await page.locator('#workspace-url').count()).toBe(0)
    await page.getByRole('button', { name: 'Use a different workspace' }).click()
    await page.locator('#workspace-url').fill('https://whitfield.vensilor.test')
    await shot(page, 'sign-in')
    await page.getByRole('button', { name: 'Sign in with your browser' }).click()
    await text(page, 'Finish signing in in your browser.').waitFor()
    expect(await calls(page, 'sign_in')).toEqual([{ origin: 'https://whitfield.vensilor.test' }])

    await fake(page, `f.emit('desktop:sign-in-failed', '')`)
    await text(page, 'Sign-in could not finish. Start sign-in again.').waitFor()
    expect(await page.getByText('Finish signing in in your browser.').count()).toBe(0)

    await fake(page, `f.failures.sign_in = 'Use the HTTPS address of your workspace'`)
    await page.getByRole('button', { name: 'Sign in with your browser' }).click()
    await text(page, 'The sign-in page could not open. Try again.').waitFor()

    await page.evaluate((account) => (window as any).__fake.completeSignIn(account), ACCOUNT)
    await text(page, 'Whitfield & Co').waitFor()
    await text(page, 'Choose a Client').waitFor()
    await finish()
  })

  it('announces on the sign-in screen only a sign-in started there since the account went', async () => {
    const { page, finish } = await openPage(browser, url, scenario({ account: null }))
    const signInButton = page.getByRole('button', { name: 'Sign in with your browser' })
    const announced = () => page.locator('main [role="status"], main [role="alert"]').allTextContents()
    // The last action before the account appears: one that opened the browser, one that could not.
    for (const failure of [null, 'Use the HTTPS address of your workspace']) {
      await text(page, 'Sign in to Vensilor').waitFor()
      expect(await announced()).toEqual([])
      await signInButton.click()
      await text(page, 'Finish signing in in your browser.').waitFor()
      if (failure) {
        await fake(page, `f.failures.sign_in = ${JSON.stringify(failure)}`)
        await signInButton.click()
        await text(page, 'The sign-in page could not open. Try again.').waitFor()
        await fake(page, `delete f.failures.sign_in`)
      }
      await page.evaluate((account) => (window as any).__fake.completeSignIn(account), ACCOUNT)
      await text(page, 'Choose a Client').waitFor()
      await page.locator('[data-test="account"]').click()
      await page.getByRole('dialog').getByRole('button', { name: 'Sign out' }).click()
    }
    await text(page, 'Sign in to Vensilor').waitFor()
    expect(await announced()).toEqual([])
    await signInButton.click()
    await text(page, 'Finish signing in in your browser.').waitFor()
    expect(await announced()).toEqual(['Finish signing in in your browser.'])
    await finish()
  })

  it('keeps the newest snapshot when an older answer arrives after it', async () => {
    const { page, finish } = await openPage(browser, url, scenario())
    await text(page, 'Whitfield & Co').waitFor()
    await fake(page, `(f.snapshotDelays.push(400), f.changed())`)
    await fake(page, `(f.state.account.workspace_name = 'Whitfield Partners', f.snapshotDelays.push(10), f.changed())`)
    await text(page, 'Whitfield Partners').waitFor()
    await page.waitForTimeout(600)
    expect(await page.getByText('Whitfield & Co').count()).toBe(0)
    expect(await calls(page, 'snapshot')).toHaveLength(3)
    await finish()
  })
})

describe('Clients and folders', () => {
  it('lists recent and all Clients, searches after a pause and pages on', async () => {
    const { page, finish } = await openPage(browser, url, scenario())
    await text(page, 'Recent').waitFor()
    await text(page, 'All Clients').waitFor()
    await page.getByRole('button', { name: 'More Clients' }).click()
    await page.getByRole('option', { name: 'Lumen Optics' }).waitFor()
    await shot(page, 'workspace')

    await page.getByLabel('Find a Client').fill('  jasper ')
    await expect.poll(async () => (await calls(page, 'browse_clients')).map((c) => c.query)).toContain('jasper')
    expect(await page.getByText('Recent').count()).toBe(0)
    await page.getByRole('option', { name: 'Jasper Smith' }).waitFor()
    await page.getByLabel('Find a Client').fill('zzz')
    await text(page, 'No Clients found.').waitFor()
    expect((await calls(page, 'browse_clients')).every((c) => Number.isInteger(c.page))).toBe(true)
    await finish()
  })

  it('shows server names as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.__ran = 1"><b>Bold</b>'
    const { page, finish } = await openPage(browser, url, scenario({ clients: [{ uuid: uuid(77), name: markup }, ...CLIENTS] }))
    await page.getByRole('option', { name: markup }).waitFor()
    expect(await page.locator('aside img').count()).toBe(1)
    expect(await page.locator('aside b').count()).toBe(0)
    await page.getByRole('option', { name: markup }).click()
    expect(await page.locator('h1').first().textContent()).toBe(markup)
    expect(await page.evaluate(() => (window as any).__ran)).toBeUndefined()
    await finish()
  })

  it('uses the Mac wording and window-button strip when the user agent says Mac', async () => {
    const { page, finish } = await openPage(browser, url, scenario(), {
      userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
    })
    await openAcme(page)
    expect(await page.locator('aside > div').first().evaluate((el) => el.getBoundingClientRect().height)).toBe(48)
    await page.getByRole('button', { name: 'Actions for Budget 2025.xlsx' }).click()
    await page.getByRole('menuitem', { name: 'Show in Finder' }).click()
    await expect.poll(() => calls(page, 'show_edit')).toEqual([{ id: 'edit-1' }])
    // A single press on a drag area moves the window; a press on a button inside it does not.
    await page.locator('aside > div').first().click()
    await page.getByRole('button', { name: 'New folder' }).click()
    expect(await fake(page, 'f.windowDrags')).toBe(1)
    await finish()
  })

  it('explains a refused list after its retries and loads it by itself once signed in again', async () => {
    const data = scenario({ failures: { browse_clients: 'Sign in again to continue' } })
    const { page, finish } = await openPage(browser, url, data, {}, async (context) => {
      await context.clock.install()
    })
    await text(page, 'Whitfield & Co').waitFor()
    await page.getByLabel('Loading Clients').waitFor()
    // The cache retries three times, after 1, 2 and 4 seconds, before the failure shows.
    await page.clock.runFor(3_500)
    expect(await page.getByText('Sign in again to load Clients.').count()).toBe(0)
    await page.clock.runFor(4_000)
    await text(page, 'Sign in again to load Clients.').waitFor()
    expect(await calls(page, 'browse_clients')).toHaveLength(4)
    await page.getByRole('button', { name: 'Sign in', exact: true }).click()
    await expect.poll(() => calls(page, 'sign_in')).toEqual([{ origin: ACCOUNT.origin }])

    await fake(page, `(delete f.failures.browse_clients, f.changed())`)
    await page.getByRole('option', { name: 'Birch Family Trust' }).waitFor()
    await finish()
  })

  it('opens a Client, walks into a folder and back, and offers each row its actions', async () => {
    const { page, finish } = await openPage(browser, url, scenario())
    await openAcme(page)
    expect(await calls(page, 'browse_folders')).toContainEqual({ client: ACME.uuid, folder: null, page: 1 })
    expect(await calls(page, 'browse_files')).toContainEqual({ client: ACME.uuid, folder: null, page: 1 })
    await text(page, 'Signature').waitFor()
    await page.getByRole('button', { name: 'Actions for Budget 2025.xlsx' }).waitFor()
    await text(page, 'Not saved').waitFor()

    // The top level's "Client Uploads" cannot be renamed; the other folders can.
    await page.locator('[data-test="folder-row"]', { hasText: 'Client Uploads' }).click({ button: 'right' })
    const menu = page.getByRole('menu')
    await menu.waitFor()
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Open', 'Open in Vensilor'])
    await page.keyboard.press('Escape')
    await page.locator('[data-test="folder-row"]', { hasText: 'Payroll' }).click({ button: 'right' })
    expect(await page.getByRole('menu').getByRole('menuitem').allTextContents()).toEqual(['Open', 'Rename', 'Open in Vensilor'])
    await page.getByRole('menuitem', { name: 'Open in Vensilor' }).click()
    expect(await calls(page, 'open_web')).toEqual([{ url: `${ACCOUNT.origin}/clients/${ACME.uuid}/files/${uuid(102)}` }])

    // A refused session change shows the native message.
    await fake(page, `f.failures.save_edit_copy = 'Only refused changes can be saved as a copy'`)
    await page.getByRole('button', { name: 'Actions for Budget 2025.xlsx' }).click()
    expect(await page.getByRole('menu').getByRole('menuitem').allTextContents()).toEqual([
      'Save my changes as a copy', 'Discard my changes', 'Show in folder',
    ])
    await page.getByRole('menuitem', { name: 'Save my changes as a copy' }).click()
    await text(page, 'Only refused changes can be saved as a copy').waitFor()

    // The signed file opens on the web; the spreadsheet on this computer.
    await page.getByRole('button', { name: 'Engagement letter.pdf', exact: true }).click()
    await expect.poll(() => calls(page, 'open_web')).toContainEqual({ url: `${ACCOUNT.origin}/files/201` })
    await page.getByRole('button', { name: 'Budget 2025.xlsx', exact: true }).click()
    await text(page, 'Budget 2025.xlsx is open. Each save there adds a new version in Vensilor.').waitFor()
    expect(await calls(page, 'open_for_editing')).toEqual([{ file: uuid(202), destination: acmeRoot() }])

    await page.locator('[data-test="folder-row"]', { hasText: 'Tax 2024' }).click()
    await page.locator('h1', { hasText: 'Tax 2024' }).waitFor()
    await page.getByRole('button', { name: 'Statement 01.pdf', exact: true }).waitFor()
    await page.getByRole('button', { name: 'More files' }).click()
    await page.getByRole('button', { name: 'Statement 12.pdf', exact: true }).waitFor()
    expect(await calls(page, 'browse_files')).toContainEqual({ client: ACME.uuid, folder: TAX.uuid, page: 2 })
    await page.locator('[data-test="folder-row"]', { hasText: 'Client Uploads' }).click({ button: 'right' })
    expect(await page.getByRole('menu').getByRole('menuitem').allTextContents()).toContain('Rename')
    await page.keyboard.press('Escape')
    await shot(page, 'folder')

    await page.getByRole('button', { name: 'New folder' }).click()
    await page.getByLabel('Folder name').fill('  Receipts  ')
    await page.getByRole('button', { name: 'Create folder' }).click()
    await page.locator('[data-test="folder-row"]', { hasText: 'Receipts' }).waitFor()
    expect(await calls(page, 'create_folder')).toEqual([{ client: ACME.uuid, parent: TAX.uuid, name: 'Receipts' }])

    await page.getByRole('navigation', { name: 'Folder' }).getByRole('button', { name: 'Acme Holdings' }).click()
    await page.locator('h1', { hasText: 'Acme Holdings' }).waitFor()
    // Cached listings show at once when coming back.
    await page.getByRole('button', { name: 'Logo.png', exact: true }).waitFor()
    await finish()
  })
})

describe('uploads', () => {
  it('routes dropped files to the folder under them and follows the upload to done', async () => {
    const earlier = {
      id: 'q-earlier', account: 'key', file_name: 'Earlier.pdf', destination: acmeRoot(), state: 'completed', attempts: 1, retry_at: 0,
      error: null, version_of: null, parts: [], part_checksums: ['a'], web_url: `${ACCOUNT.origin}/files/earlier`,
    }
    const { page, finish } = await openPage(browser, url, scenario({ scale: 2, edits: [], queue: [earlier] }))
    // Without a Client nothing is added.
    await text(page, 'Choose a Client').waitFor()
    await fake(page, `f.drag('over', 600, 300)`)
    await page.locator('[data-test="drop-overlay"]', { hasText: 'Choose a Client first' }).waitFor()
    await fake(page, `f.drag('drop', 600, 300, ['/home/dana/a.pdf'])`)
    await fake(page, `f.drag('leave', 0, 0)`)
    expect(await calls(page, 'accept_drop')).toEqual([])

    await openAcme(page)
    const sidebar = await center(page, 'aside')
    await fake(page, `f.drag('over', ${sidebar.x}, ${sidebar.y})`)
    expect(await page.locator('[data-test="drop-overlay"]').count()).toBe(0)

    const tax = await center(page, `[data-drop-folder="${TAX.uuid}"]`)
    await fake(page, `f.drag('enter', ${tax.x}, ${tax.y})`)
    await fake(page, `f.drag('over', ${tax.x}, ${tax.y})`)
    await page.locator('[data-test="drop-overlay"]', { hasText: 'Drop to add to Tax 2024' }).waitFor()
    await shot(page, 'drop')
    await fake(page, `f.drag('drop', ${tax.x}, ${tax.y}, ['/home/dana/Receipts/March.pdf'])`)
    await fake(page, `f.drag('leave', 0, 0)`)
    await expect.poll(() => calls(page, 'accept_drop')).toEqual([
      { paths: ['/home/dana/Receipts/March.pdf'], destination: { client_uuid: ACME.uuid, client_name: ACME.name, folder_uuid: TAX.uuid, folder_name: TAX.name, destination: 'folder' } },
    ])

    // Dropped elsewhere on the list, files go to the place shown.
    const list = await center(page, '[data-test="file-row"]')
    await fake(page, `f.drag('drop', ${list.x}, ${list.y}, ['/home/dana/Photo.jpg'])`)
    await page.locator('[data-test="arriving-row"]', { hasText: 'Photo.jpg' }).getByText('Queued').waitFor()
    await text(page, 'Uploading 2 files').waitFor()

    const id = (await fake<any[]>(page, 'f.state.queue')).find((q) => q.file_name === 'Photo.jpg').id
    await page.evaluate((item) => (window as any).__fake.updateItem(item, { state: 'uploading', parts: [{ PartNumber: 1, ETag: 'e' }] }), id)
    const bar = page.locator('[data-test="arriving-row"]', { hasText: 'Photo.jpg' }).locator('[role="progressbar"] > span')
    await expect.poll(() => bar.evaluate((el) => (el as HTMLElement).style.width)).toBe('25%')

    // The finished upload leaves the arriving rows and the refreshed listing shows the file, also
    // when an earlier finished item leaves the queue in the same snapshot.
    await page.evaluate(({ item, client, web }) => {
      const f = (window as any).__fake
      f.addFile(client, null, { uuid: 'new-file', name: 'Photo.jpg', size: 3000, updated_at: Math.floor(Date.now() / 1000), locked: null, web_url: web })
      f.state.queue = f.state.queue.filter((q: any) => q.id !== 'q-earlier')
      f.updateItem(item, { state: 'completed', web_url: web })
    }, { item: id, client: ACME.uuid, web: `${ACCOUNT.origin}/files/new` })
    await page.locator('[data-test="file-row"]', { hasText: 'Photo.jpg' }).waitFor()
    expect(await page.locator('[data-test="arriving-row"]', { hasText: 'Photo.jpg' }).count()).toBe(0)
    await finish()
  })

  it('shows a failed upload, retries it and cancels another', async () => {
    const item = (id: string, file: string, state: string) => ({
      id, account: 'key', file_name: file, destination: acmeRoot(), state, attempts: 3, retry_at: 0, error: 'Upload failed',
      version_of: null, parts: [], part_checksums: ['a'], web_url: null,
    })
    const { page, finish } = await openPage(browser, url, scenario({
      edits: [], queue: [item('q-a', 'Invoice 7.pdf', 'failed'), item('q-b', 'Deed.pdf', 'uploading'), item('q-c', 'Old.pdf', 'cancelling')],
    }))
    await text(page, '1 file needs attention').waitFor()
    await page.locator('[data-test="activity"]').click()
    await text(page, 'Needs attention').waitFor()
    await text(page, 'Acme Holdings / Files').waitFor()
    await page.getByRole('button', { name: /Invoice 7\.pdf/ }).click()
    await page.locator('h1', { hasText: 'Acme Holdings' }).waitFor()

    const failed = page.locator('[data-test="arriving-row"]', { hasText: 'Invoice 7.pdf' })
    await failed.getByText('Upload failed').waitFor()
    const cancelling = page.locator('[data-test="arriving-row"]', { hasText: 'Old.pdf' })
    expect(await cancelling.getByRole('button').count()).toBe(0)
    await shot(page, 'upload-failed')

    await page.getByRole('button', { name: 'Retry Invoice 7.pdf' }).click()
    await failed.getByText('Queued').waitFor()
    expect(await calls(page, 'retry')).toEqual([{ id: 'q-a' }])
    await text(page, 'Uploading 2 files').waitFor()

    await fake(page, `f.failures.cancel = 'This file is already uploaded'`)
    await page.getByRole('button', { name: 'Cancel Deed.pdf' }).click()
    await text(page, 'That upload could not change. Try again.').waitFor()
    await finish()
  })

  it('closes the activity panel with its button, so the next upload does not open it', async () => {
    const item = (id: string, state: string) => ({
      id, account: 'key', file_name: `${id}.pdf`, destination: acmeRoot(), state, attempts: 0, retry_at: 0, error: null,
      version_of: null, parts: [], part_checksums: ['a'], web_url: null,
    })
    const { page, finish } = await openPage(browser, url, scenario({ edits: [], queue: [item('first', 'uploading')] }))
    await page.locator('[data-test="activity"]').click()
    await page.getByRole('button', { name: /first\.pdf/ }).waitFor()
    await page.evaluate(() => (window as any).__fake.updateItem('first', { state: 'completed', web_url: 'https://whitfield.vensilor.test/files/1' }))
    await page.locator('[data-test="activity"]').waitFor({ state: 'detached' })
    await page.evaluate((next) => {
      const f = (window as any).__fake
      f.state.queue.push(next)
      f.changed()
    }, item('second', 'queued'))
    await text(page, 'Uploading 1 file').waitFor()
    await page.waitForTimeout(300)
    expect(await page.getByRole('button', { name: /second\.pdf/ }).count()).toBe(0)
    await finish()
  })

  it('raises the two-factor banner on the native two-factor text', async () => {
    const { page, finish } = await openPage(browser, url, scenario({ edits: [] }))
    await openAcme(page)
    await fake(page, `f.failures.choose_files = f.TWO_FACTOR`)
    await page.getByRole('button', { name: 'Add files' }).click()
    await text(page, 'The files could not be added. Check the file type and try again.').waitFor()
    await text(page, /requires two-factor authentication/).waitFor()
    await page.getByRole('button', { name: 'Set it up' }).click()
    await expect.poll(() => calls(page, 'open_web')).toEqual([{ url: `${ACCOUNT.origin}/2fa/setup` }])
    await page.getByRole('button', { name: 'Try again' }).click()
    await page.getByText(/requires two-factor authentication/).waitFor({ state: 'detached' })
    await finish()
  })
})

describe('To file', () => {
  it('suggests a Client and files a watched PDF into a folder, a Job and a request item', async () => {
    const { page, finish } = await openPage(browser, url, scenario())
    await page.locator('[data-test="to-file"]').click()
    await page.locator('h1', { hasText: 'To file' }).waitFor()
    const row = page.locator('[data-test="to-file-row"]', { hasText: 'Acme Holdings 2024 Tax Return.pdf' })
    await row.locator('[data-test="suggested"]', { hasText: 'Acme Holdings' }).waitFor()
    expect((await calls(page, 'browse_clients')).map((c) => c.query)).toContain('acme holdings')
    await shot(page, 'to-file')

    await page.getByRole('button', { name: 'File Acme Holdings 2024 Tax Return.pdf' }).click()
    const dialog = page.getByRole('dialog')
    await dialog.getByText('File Acme Holdings 2024 Tax Return.pdf').waitFor()
    await dialog.locator('[data-test="chosen-client"]', { hasText: 'Acme Holdings' }).waitFor()
    await dialog.getByRole('button', { name: 'Tax 2024' }).click()
    await dialog.getByRole('button', { name: 'File to Tax 2024' }).waitFor()
    await dialog.getByText('No folders inside Tax 2024.').or(dialog.getByRole('button', { name: 'Workpapers' })).first().waitFor()
    await dialog.getByRole('button', { name: /2024 Individual Return/ }).click()
    await dialog.getByText('Use in Documents').waitFor()
    await dialog.getByRole('button', { name: /1099/ }).click()
    await dialog.getByText('Replaces its PDF').waitFor()
    await shot(page, 'filing-dialog')
    await dialog.getByRole('button', { name: 'File to Tax 2024' }).click()

    await text(page, 'Acme Holdings 2024 Tax Return.pdf is uploading to Acme Holdings / Tax 2024, on 2024 Individual Return.').waitFor()
    expect(await calls(page, 'file_watched')).toEqual([
      {
        id: 'w1',
        destination: {
          client_uuid: ACME.uuid, client_name: ACME.name, folder_uuid: TAX.uuid, folder_name: TAX.name, destination: 'folder',
          task_uuid: uuid(400), task_name: '2024 Individual Return', request_item_uuid: uuid(402), request_item_name: '1099',
        },
      },
    ])
    await row.waitFor({ state: 'detached' })

    // Without a suggestion the dialog starts with the Client picker.
    await page.getByRole('button', { name: 'File scan0001.pdf' }).click()
    await page.getByRole('dialog').getByLabel('Find a Client').waitFor()
    await page.getByRole('dialog').getByRole('option', { name: CLIENTS[2].name }).click()
    await page.getByRole('dialog').getByRole('button', { name: 'File to Files' }).click()
    await text(page, `scan0001.pdf is uploading to ${CLIENTS[2].name} / Files.`).waitFor()

    await text(page, 'Nothing to file').waitFor()
    await text(page, 'PDFs saved to Vensilor Print show here.').waitFor()
    await finish()
  })
})

describe('settings', () => {
  // Every value the switch shows, in order, from the moment it is pressed.
  async function switchValues(page: Page): Promise<() => Promise<string[]>> {
    await page.evaluate(() => {
      const seen: string[] = []
      ;(window as any).__switchValues = seen
      const target = document.querySelector('[role="switch"]')!
      new MutationObserver(() => {
        const now = target.getAttribute('aria-checked')!
        if (seen.at(-1) !== now) seen.push(now)
      }).observe(target, { attributes: true, attributeFilter: ['aria-checked'] })
    })
    return () => page.evaluate(() => (window as any).__switchValues as string[])
  }

  it('keeps start at login where the user put it until the snapshot shows it, and puts it back on a refusal', async () => {
    const { page, finish } = await openPage(browser, url, scenario())
    await fake(page, `f.emit('desktop:settings')`)
    const toggle = page.getByRole('dialog').getByRole('switch')
    await toggle.waitFor()
    let values = await switchValues(page)
    // The snapshot after the change comes late: the command answers well before it.
    await fake(page, `f.snapshotDelays.push(600)`)
    await toggle.click()
    await expect.poll(() => calls(page, 'snapshot')).toHaveLength(2)
    await page.waitForTimeout(900)
    expect(await values()).toEqual(['true'])

    await fake(page, `f.failures.set_autostart = 'Local storage is unavailable'`)
    values = await switchValues(page)
    await toggle.click()
    await page.getByText('This setting could not be saved. Try again.').waitFor()
    await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('true')
    expect(await values()).toEqual(['false', 'true'])
    await finish()
  })

  it('changes start at login and watched folders, checks for updates and signs out', async () => {
    const { page, finish } = await openPage(browser, url, scenario())
    await fake(page, `f.emit('desktop:settings')`)
    const dialog = page.getByRole('dialog')
    await dialog.getByText('Start at login').waitFor()
    await dialog.getByText('ProSeries PDFs (TY2024)').waitFor()
    await shot(page, 'settings')

    await dialog.getByRole('switch').click()
    await expect.poll(() => dialog.getByRole('switch').getAttribute('aria-checked')).toBe('true')
    expect(await calls(page, 'set_autostart')).toEqual([{ enabled: true }])

    await dialog.getByRole('button', { name: 'Watch', exact: true }).click()
    await dialog.locator('[data-test="watched-folder"]', { hasText: '/home/dana/ProPDF/TY2024' }).waitFor()
    await dialog.locator('[data-test="watched-folder"]', { hasText: 'Vensilor Print' }).getByRole('button', { name: 'Stop watching' }).click()
    await dialog.locator('[data-test="watched-folder"]', { hasText: 'Vensilor Print' }).waitFor({ state: 'detached' })
    await dialog.getByRole('button', { name: 'Choose folder' }).click()
    await dialog.locator('[data-test="watched-folder"]', { hasText: '/home/dana/Scans' }).waitFor()
    expect(await calls(page, 'watch_folder')).toEqual([{ suggested: '/home/dana/ProPDF/TY2024' }, { suggested: null }])
    expect(await calls(page, 'unwatch_folder')).toEqual([{ path: '/home/dana/Documents/Vensilor Print' }])

    await fake(page, `f.failures.watch_folder = 'The folder could not be added'`)
    await dialog.getByRole('button', { name: 'Choose folder' }).click()
    await dialog.getByText('The folder could not be added').waitFor()

    await dialog.getByRole('button', { name: 'Check for updates' }).click()
    await dialog.getByText('Version 0.1.11 is up to date').waitFor()
    await dialog.getByRole('button', { name: 'Close' }).click()
    await dialog.waitFor({ state: 'detached' })
    await page.locator('[data-test="account"]').click()
    await page.getByRole('dialog').getByText('Version 0.1.11 is up to date').waitFor()

    await fake(page, `f.failures.sign_out = 'The connection failed. Check your internet connection and retry'`)
    await page.getByRole('dialog').getByRole('button', { name: 'Sign out' }).click()
    await text(page, 'Sign out failed. Connect to the internet and retry.').waitFor()
    await fake(page, `delete f.failures.sign_out`)
    await page.getByRole('dialog').getByRole('button', { name: 'Sign out' }).click()
    await text(page, 'Sign in to Vensilor').waitFor()
    expect(await page.getByRole('dialog').count()).toBe(0)
    await finish()
  })
})
