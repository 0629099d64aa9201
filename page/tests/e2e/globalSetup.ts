import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { TestProject } from 'vitest/node'
import { servePage } from './server'

declare module 'vitest' {
  export interface ProvidedContext {
    pageUrl: string
    pageRoot: string
  }
}

// Builds the page into a folder of its own, exactly as the program's build does, and serves it.
export default async function setup(project: TestProject) {
  const root = mkdtempSync(join(tmpdir(), 'vensilor-page-'))
  execFileSync('npm', ['run', '--silent', 'build', '--', '--outDir', root, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: join(import.meta.dirname, '../..'),
    stdio: 'inherit',
  })
  const { server, url } = await servePage(root)
  project.provide('pageUrl', url)
  project.provide('pageRoot', root)
  return async () => {
    await new Promise((resolve) => server.close(resolve))
    rmSync(root, { recursive: true, force: true })
  }
}
