// The native records against the page's contract: samples written by the native records' own
// writers (tests/records/page_samples_test.cpp keeps the file current) are read here through the
// interfaces of src/bridge/contract.ts and the page's conversions. A key renamed or dropped on
// either side fails here.
import { afterEach, describe, expect, it } from 'vitest'
import contractSource from '../../src/bridge/contract.ts?raw'
import samplesText from './fixtures/native-records.json?raw'
import commandsText from './fixtures/native-commands.json?raw'
import { desktopApi } from '../../src/bridge/desktop'
import type { EditSession, QueueItemState, Snapshot } from '../../src/bridge/contract'
import { sameAccount } from '../../src/shell/snapshotLoader'
import { TWO_FACTOR_MESSAGE } from '../../src/shell/queryClient'
import { activityGroups, describeClientsError, editStatusLabel, uploadProgress, uploadStatusLabel } from '../../src/model/viewModel'

interface Member {
  optional: boolean
  type: string
}

// The interfaces and type aliases of contract.ts, read from its text.
function readContract(source: string) {
  const interfaces = new Map<string, Map<string, Member>>()
  const aliases = new Map<string, string>()
  for (const match of source.matchAll(/^export type (\w+) = (.+)$/gm)) aliases.set(match[1], match[2].trim())
  for (const match of source.matchAll(/^export interface (\w+)(?:<\w+>)? \{$/gm)) {
    let depth = 1
    let end = match.index + match[0].length
    while (depth > 0 && end < source.length) {
      if (source[end] === '{') depth++
      if (source[end] === '}') depth--
      end++
    }
    const members = new Map<string, Member>()
    for (const line of source.slice(match.index + match[0].length, end - 1).split('\n')) {
      const member = /^ {2}(\w+)(\?)?: (.+)$/.exec(line)
      if (member) members.set(member[1], { optional: member[2] === '?', type: member[3].trim() })
    }
    interfaces.set(match[1], members)
  }
  return { interfaces, aliases }
}

const contract = readContract(contractSource)
const samples = JSON.parse(samplesText) as {
  records: Record<string, unknown[]>
  enums: Record<string, string[]>
  errors: Record<string, string>
}

// Where `value` does not fit `type` (an annotation of contract.ts), as "path: reason" lines.
function mismatches(value: unknown, type: string, path: string): string[] {
  const alternatives = type.split('|').map((part) => part.trim())
  const reasons: string[] = []
  for (const alternative of alternatives) {
    const found = fits(value, alternative, path)
    if (found.length === 0) return []
    reasons.push(...found)
  }
  return alternatives.length === 1 ? reasons : [`${path}: ${JSON.stringify(value)} is not ${type}`]
}

function fits(value: unknown, type: string, path: string): string[] {
  const literal = /^'(.*)'$/.exec(type)
  if (literal) return value === literal[1] ? [] : [`${path}: not '${literal[1]}'`]
  if (type === 'unknown') return []
  if (type === 'null') return value === null ? [] : [`${path}: not null`]
  if (type === 'string' || type === 'number' || type === 'boolean') {
    return typeof value === type ? [] : [`${path}: ${JSON.stringify(value)} is not a ${type}`]
  }
  if (type.endsWith('[]')) {
    if (!Array.isArray(value)) return [`${path}: not an array`]
    return value.flatMap((element, i) => mismatches(element, type.slice(0, -2), `${path}[${i}]`))
  }
  const alias = contract.aliases.get(type)
  if (alias !== undefined) return mismatches(value, alias, path)
  const members = contract.interfaces.get(type)
  if (members === undefined) return [`${path}: contract.ts has no type ${type}`]
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return [`${path}: not a ${type} object`]
  const record = value as Record<string, unknown>
  const found: string[] = []
  for (const [key, member] of members) {
    if (!(key in record)) {
      if (!member.optional) found.push(`${path}.${key}: missing`)
      continue
    }
    found.push(...mismatches(record[key], member.type, `${path}.${key}`))
  }
  return found
}

// Every key a record of this type carries somewhere in the samples, nested ones included.
function nativeKeys(type: string): Set<string> {
  const keys = new Set<string>()
  const visit = (value: unknown, annotation: string) => {
    for (const alternative of annotation.split('|').map((part) => part.trim())) {
      if (alternative.endsWith('[]') && Array.isArray(value)) value.forEach((v) => visit(v, alternative.slice(0, -2)))
      const members = contract.interfaces.get(alternative)
      if (!members || typeof value !== 'object' || value === null || Array.isArray(value)) continue
      const record = value as Record<string, unknown>
      if (alternative === type) Object.keys(record).forEach((key) => keys.add(key))
      for (const [key, member] of members) if (key in record) visit(record[key], member.type)
    }
  }
  for (const [name, list] of Object.entries(samples.records)) list.forEach((sample) => visit(sample, name))
  return keys
}

function unionLiterals(type: string): string[] {
  return [...type.matchAll(/'([^']*)'/g)].map((match) => match[1])
}

describe('native records against the contract', () => {
  it('reads every sample through the interface of the same name', () => {
    for (const [name, list] of Object.entries(samples.records)) {
      expect(contract.interfaces.has(name), name).toBe(true)
      expect(list.length, name).toBeGreaterThan(0)
      list.forEach((sample, i) => expect(mismatches(sample, name, `${name}[${i}]`)).toEqual([]))
    }
  })

  it('finds every key the page declares in what the native side writes', () => {
    // Optional keys too: a key that no sample carries is a key the native side does not write.
    const written = ['Snapshot', 'Account', 'Settings', 'Destination', 'WatchedFolder', 'QueueItem', 'VersionTarget',
      'EditSession', 'WatchedFile', 'WatchSuggestion']
    for (const type of written) {
      const keys = nativeKeys(type)
      expect([...contract.interfaces.get(type)!.keys()].filter((key) => !keys.has(key)), type).toEqual([])
    }
    // The page sends a Destination back to the native commands, so it must know every key of it.
    const destination = contract.interfaces.get('Destination')!
    expect([...nativeKeys('Destination')].filter((key) => !destination.has(key))).toEqual([])
  })

  it('names the same states as the native side', () => {
    expect(unionLiterals(contract.aliases.get('QueueItemState')!)).toEqual(samples.enums.QueueItemState)
    expect(unionLiterals(contract.aliases.get('EditSessionState')!)).toEqual(samples.enums.EditSessionState)
    expect(unionLiterals(contract.interfaces.get('WatchedFile')!.get('state')!.type)).toEqual(samples.enums.WatchedFileState)
    for (const state of samples.enums.QueueItemState) {
      expect(uploadStatusLabel(state as QueueItemState).label).not.toBe(state)
    }
    for (const state of samples.enums.EditSessionState) {
      expect(editStatusLabel({ state: state as EditSession['state'] }).label).toBeTruthy()
    }
  })

  it('runs the page conversions on the native snapshot', () => {
    const [snapshot, signedOut] = samples.records.Snapshot as Snapshot[]
    expect(sameAccount(snapshot.account, structuredClone(snapshot.account))).toBe(true)
    expect(sameAccount(signedOut.account, null)).toBe(true)
    const uploading = snapshot.queue.find((item) => item.state === 'uploading')!
    expect(uploadProgress(uploading)).toBeCloseTo(uploading.parts.length / uploading.part_checksums.length)
    const groups = activityGroups(snapshot.queue, snapshot.edits)
    expect(groups.uploading.map((entry) => entry.id)).toEqual(
      snapshot.queue.filter((item) => item.version_of === null && ['queued', 'uploading'].includes(item.state))
        .map((item) => item.id),
    )
    expect(groups.open.map((entry) => entry.destination)).toEqual(snapshot.edits.map((edit) => edit.copy_to))
  })
})

// The page tells these refusals apart by their exact native texts: a change of wording on either
// side must show here.
describe('native refusal texts', () => {
  it('raises the two-factor banner on the native two-factor text', () => {
    expect(samples.errors.TwoFactorSetupRequired).toBe(TWO_FACTOR_MESSAGE)
  })

  it.each([
    ['SignInRejected', { message: 'Sign in again to load Clients.', action: 'sign-in' }],
    ['Network', { message: 'Could not reach Vensilor. Check your connection.', action: 'retry' }],
    ['Api', { message: 'Clients could not load (error 503).', action: 'retry' }],
  ])('explains the native %s text of a refused Client list', (kind, shown) => {
    expect(samples.errors[kind]).toBeTypeOf('string')
    expect(describeClientsError(samples.errors[kind])).toEqual(shown)
  })
})

// The native command table (tests/app/shell/command_contract_test.cpp keeps the file current).
const nativeCommands = (JSON.parse(commandsText) as {
  commands: { name: string; arguments: { key: string; kind: string }[] }[]
}).commands

describe('desktopApi against the native command table', () => {
  afterEach(() => {
    delete window.__vensilor
  })

  it('calls every native command once, with its argument keys in the native order', async () => {
    const sent: [string, string[]][] = []
    window.__vensilor = {
      invoke: async (command: string, args: Record<string, unknown>) => {
        sent.push([command, Object.keys(args)])
        return null
      },
      listen: async () => () => undefined,
      scaleFactor: async () => 1,
      onScaleChanged: async () => () => undefined,
      onDragDrop: async () => () => undefined,
      startDragging: async () => undefined,
    }
    for (const method of Object.values(desktopApi) as ((...args: unknown[]) => Promise<unknown>)[]) {
      await method(...Array.from({ length: method.length }, () => 'x'))
    }
    const expected = nativeCommands.map((command): [string, string[]] => [
      command.name, command.arguments.map((argument) => argument.key),
    ])
    const byName = (a: [string, string[]], b: [string, string[]]) => a[0].localeCompare(b[0])
    expect([...sent].sort(byName)).toEqual([...expected].sort(byName))
  })
})
