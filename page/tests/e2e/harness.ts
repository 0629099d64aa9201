import { mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core'
import { afterAll, beforeAll, expect } from 'vitest'

// Debian's browser, headless and quiet; Playwright gives every launch a fresh profile folder
// of its own (it passes --user-data-dir itself and refuses one in the arguments).
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
]

export function launch(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ARGS })
}

// One browser for the tests of a file: opened before the first, closed after the last.
export function sharedBrowser(): () => Browser {
  let browser: Browser | undefined
  beforeAll(async () => {
    browser = await launch()
  })
  afterAll(async () => {
    await browser?.close()
  })
  return () => browser!
}

const FAKE = readFileSync(join(import.meta.dirname, 'fakeBridge.js'), 'utf8')
const AXE = readFileSync(join(import.meta.dirname, '../../node_modules/axe-core/axe.min.js'), 'utf8')
export const RESULTS = join(import.meta.dirname, '../../test-results')

export const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`

export const ACCOUNT = {
  origin: 'https://whitfield.vensilor.test',
  user_uuid: uuid(900),
  tenant_id: uuid(901),
  name: 'Dana Whitfield',
  workspace_name: 'Whitfield & Co',
}

const CLIENT_NAMES = [
  'Acme Holdings', 'Birch Family Trust', 'Carver Dental', 'Delgado, Maria', 'Evergreen Farms', 'Fischer Bakery',
  'Greenleaf Studio', 'Harper & Sons', 'Iverson Logistics', 'Jasper Smith', 'Kline Orchards', 'Lumen Optics',
]
export const CLIENTS = CLIENT_NAMES.map((name, i) => ({ uuid: uuid(i + 1), name, created_at: '2024-01-01' }))
export const ACME = CLIENTS[0]
export const TAX = { uuid: uuid(101), name: 'Tax 2024', parent_uuid: null }
const now = Math.floor(Date.now() / 1000)

export function acmeRoot() {
  return { client_uuid: ACME.uuid, client_name: ACME.name, folder_uuid: null, folder_name: 'Files', destination: 'root' }
}

export function scenario(over: Record<string, unknown> = {}) {
  return {
    account: ACCOUNT,
    version: '0.1.11',
    update: null,
    latency: 15,
    scale: 1,
    pageSize: 10,
    clients: CLIENTS,
    folders: {
      [`${ACME.uuid}/root`]: [{ uuid: uuid(100), name: 'Client Uploads', parent_uuid: null }, TAX, { uuid: uuid(102), name: 'Payroll', parent_uuid: null }],
      [`${ACME.uuid}/${TAX.uuid}`]: [{ uuid: uuid(103), name: 'Client Uploads', parent_uuid: TAX.uuid }, { uuid: uuid(104), name: 'Workpapers', parent_uuid: TAX.uuid }],
    },
    files: {
      [`${ACME.uuid}/root`]: [
        { uuid: uuid(201), name: 'Engagement letter.pdf', size: 182_000, updated_at: now - 86_400 * 3, locked: 'signature', web_url: `${ACCOUNT.origin}/files/201` },
        { uuid: uuid(202), name: 'Budget 2025.xlsx', size: 48_200, updated_at: '2023-11-02T10:00:00Z', locked: null, web_url: `${ACCOUNT.origin}/files/202` },
        { uuid: uuid(203), name: 'Logo.png', size: 2_400_000, updated_at: now - 3600, locked: null, web_url: `${ACCOUNT.origin}/files/203` },
        { uuid: uuid(204), name: 'Notes.md', size: 900, updated_at: null, locked: null, web_url: `${ACCOUNT.origin}/files/204` },
      ],
      [`${ACME.uuid}/${TAX.uuid}`]: Array.from({ length: 12 }, (_, i) => ({
        uuid: uuid(300 + i), name: `Statement ${String(i + 1).padStart(2, '0')}.pdf`, size: 64_000 + i * 1000,
        updated_at: now - i * 86_400, locked: null, web_url: `${ACCOUNT.origin}/files/${300 + i}`,
      })),
    },
    jobs: {
      [ACME.uuid]: [
        {
          uuid: uuid(400), name: '2024 Individual Return', due_date: `${new Date().getFullYear()}-10-15`,
          requests: [{ name: 'Documents', items: [{ uuid: uuid(401), name: 'W-2', has_document: false }, { uuid: uuid(402), name: '1099', has_document: true }] }],
        },
        { uuid: uuid(410), name: 'Quarterly bookkeeping', due_date: null },
      ],
    },
    settings: {
      autostart: false,
      recent_clients: [acmeRoot(), { ...acmeRoot(), client_uuid: CLIENTS[3].uuid, client_name: CLIENTS[3].name }],
      watched_folders: [{ path: '/home/dana/Documents/Vensilor Print', since: now - 86_400, existing: [] }],
    },
    suggestions: [{ path: '/home/dana/ProPDF/TY2024', label: 'ProSeries PDFs (TY2024)' }],
    pickedFolder: '/home/dana/Scans',
    queue: [],
    edits: [
      {
        id: 'edit-1', file_uuid: uuid(202), file_name: 'Budget 2025.xlsx', local_path: '/tmp/Budget 2025.xlsx', base_version: 3,
        synced_checksum: 'x', state: 'conflict', pending_item: null, closing: false, copy_to: acmeRoot(),
      },
    ],
    to_file: [
      { id: 'w1', path: '/home/dana/Documents/Vensilor Print/Acme Holdings 2024 Tax Return.pdf', file_name: 'Acme Holdings 2024 Tax Return.pdf', file_size: 245_000, detected_at: now - 600, state: 'to_file', queue_item: null },
      { id: 'w2', path: '/home/dana/Documents/Vensilor Print/scan0001.pdf', file_name: 'scan0001.pdf', file_size: 1_800_000, detected_at: now - 7200, state: 'to_file', queue_item: null },
    ],
    ...over,
  }
}

const PAGE_EVENTS = ['desktop:changed', 'desktop:settings', 'desktop:sign-in-failed', 'drag']

export interface Opened {
  page: Page
  // Console reports of blocked content and page errors seen so far.
  problems: string[]
  finish: () => Promise<void>
}

export async function openPage(
  browser: Browser, url: string, data: object, options: BrowserContextOptions = {},
  prepare: (context: BrowserContext) => Promise<void> = async () => undefined,
): Promise<Opened> {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, ...options })
  await prepare(context)
  const page = await context.newPage()
  page.setDefaultTimeout(5000)
  const problems: string[] = []
  page.on('console', (message) => {
    const text = message.text()
    if (/Content Security Policy|Refused to/i.test(text)) problems.push(text)
  })
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  await page.addInitScript({ content: `${FAKE}\ninstallFake(${JSON.stringify(data)})` })
  await page.goto(`${url}/index.html`)
  // The page listens only after its first snapshot; an event the native side sends before then
  // is lost, so no test begins until every listener is there.
  await expect
    .poll(() => page.evaluate(() => (window as any).__fake.listening() as string[]), { timeout: 5000 })
    .toEqual(expect.arrayContaining(PAGE_EVENTS))
  return {
    page,
    problems,
    finish: async () => {
      const violations = await page.evaluate(() => (window as any).__fake.violations as string[])
      await context.close()
      expect([...problems, ...violations]).toEqual([])
    },
  }
}

export async function shot(page: Page, name: string) {
  mkdirSync(RESULTS, { recursive: true })
  await page.screenshot({ path: join(RESULTS, `${name}.png`) })
}

export function calls(page: Page, command: string): Promise<any[]> {
  return page.evaluate((name) => (window as any).__fake.callsOf(name), command)
}

export async function center(page: Page, selector: string) {
  const box = await page.locator(selector).first().boundingBox()
  if (!box) throw new Error(`${selector} is not on screen`)
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 }
}

// The accessibility checker's findings of moderate impact or more on what the page shows now,
// one line each. The checker runs as a debugger evaluation, so the page's policy does not see it.
export async function accessibilityProblems(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE)
  await settled(page)
  return page.evaluate(async () => {
    const axe = (window as any).axe
    const { violations } = await axe.run(document, { resultTypes: ['violations'] })
    return violations
      .filter((v: any) => ['moderate', 'serious', 'critical'].includes(v.impact))
      .flatMap((v: any) => v.nodes.map((node: any) => `${v.id} (${v.impact}) at ${node.target.join(' ')}: ${node.failureSummary}`))
  })
}

// Colours are read as they end: a dialog or menu still fading in would be measured half drawn.
export async function settled(page: Page) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  )
}
