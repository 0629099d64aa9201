// Serves a built page as the program does: the same lookup order and the same policy, with
// the hash of its one script.
import { createHash } from 'node:crypto'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { extname, join } from 'node:path'

export const POLICY =
  "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; worker-src 'self' blob:; object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'"

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
}

function listFiles(root: string, prefix = ''): string[] {
  return readdirSync(join(root, prefix)).flatMap((name) => {
    const path = join(prefix, name)
    return statSync(join(root, path)).isDirectory() ? listFiles(root, path) : [`/${path}`]
  })
}

export function loadPage(root: string) {
  const files = new Map(listFiles(root).map((path) => [path, readFileSync(join(root, path))]))
  const scripts = [...files.keys()].filter((path) => path.endsWith('.js'))
  if (scripts.length !== 1) throw new Error(`the page must build into one script, found ${scripts.length}`)
  const hash = `'sha256-${createHash('sha256').update(files.get(scripts[0])!).digest('base64')}'`
  return { files, hash, policy: `${POLICY}; script-src 'self' ${hash}` }
}

export function servePage(root: string): Promise<{ server: Server; url: string }> {
  const page = loadPage(root)
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://page').pathname).replace(/\/$/, '')
    const found = [path, `${path}.html`, `${path}/index.html`, '/index.html'].find((candidate) => page.files.has(candidate))!
    const headers: Record<string, string> = { 'Content-Type': TYPES[extname(found)] ?? 'application/octet-stream' }
    if (found.endsWith('.html')) headers['Content-Security-Policy'] = page.policy
    response.writeHead(200, headers)
    response.end(page.files.get(found))
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const address = server.address()
      const port = typeof address === 'object' && address ? address.port : 0
      resolve({ server, url: `http://127.0.0.1:${port}` })
    })
  })
}
