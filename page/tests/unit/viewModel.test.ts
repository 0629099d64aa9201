import { describe, expect, it } from 'vitest'
import type { EditSession, QueueItem } from '../../src/bridge/contract'
import {
  accountKey, activityGroups, arrivingUploads, describeClientsError, destinationFor, editStatusLabel, fileIcon,
  formatDate, formatSize, initials, isLocallyEditable, lockInfo, queryKeys, uploadProgress, uploadStatusLabel,
} from '../../src/model/viewModel'

const client = { uuid: 'c1', name: 'Acme Ltd' }
const folder = { uuid: 'f1', name: 'Tax', parent_uuid: null }

function item(over: Partial<QueueItem>): QueueItem {
  return {
    id: 'q', account: 'k', file_name: 'a.pdf', state: 'queued', attempts: 0, retry_at: 0, error: null,
    version_of: null, parts: [], part_checksums: [], web_url: null,
    destination: { client_uuid: 'c1', client_name: 'Acme Ltd', folder_uuid: null, folder_name: 'Files', destination: 'root' },
    ...over,
  }
}

function edit(over: Partial<EditSession>): EditSession {
  return {
    id: 'e', file_uuid: 'u', file_name: 'b.docx', local_path: '/x', base_version: 1, synced_checksum: '',
    state: 'editing', pending_item: null, closing: false, copy_to: destinationFor(client, null), ...over,
  }
}

describe('keys', () => {
  it('joins the account and scopes every cached result under "files"', () => {
    expect(accountKey(null)).toBe('')
    expect(accountKey({ origin: 'https://w.example', tenant_id: 't', user_uuid: 'u', name: '', workspace_name: '' })).toBe(
      'https://w.example:t:u',
    )
    expect(queryKeys.all).toEqual(['files'])
    expect(queryKeys.clients('a', 'acme')).toEqual(['files', 'a', 'clients', 'acme'])
    expect(queryKeys.folder('a', 'c', null)).toEqual(['files', 'a', 'c', 'root'])
    expect(queryKeys.folders('a', 'c', 'f')).toEqual(['files', 'a', 'c', 'f', 'folders'])
    expect(queryKeys.entries('a', 'c', null)).toEqual(['files', 'a', 'c', 'root', 'entries'])
    expect(queryKeys.jobs('a', 'c')).toEqual(['files', 'a', 'c', 'jobs'])
    expect(queryKeys.suggestion('a', 'x.pdf')).toEqual(['files', 'a', 'suggestion', 'x.pdf'])
  })
})

describe('destinationFor', () => {
  it.each([
    [null, { client_uuid: 'c1', client_name: 'Acme Ltd', folder_uuid: null, folder_name: 'Files', destination: 'root' }],
    [folder, { client_uuid: 'c1', client_name: 'Acme Ltd', folder_uuid: 'f1', folder_name: 'Tax', destination: 'folder' }],
  ])('with folder %o', (place, expected) => {
    expect(destinationFor(client, place)).toStrictEqual(expected)
  })
})

describe('labels', () => {
  it.each([
    ['queued', 'Queued', 'pending'], ['uploading', 'Uploading', 'pending'], ['failed', 'Upload failed', 'error'],
    ['completed', 'Uploaded', 'success'], ['cancelling', 'Cancelling', 'pending'], ['cancelled', 'Cancelled', 'pending'],
  ] as const)('upload %s', (state, label, tone) => {
    expect(uploadStatusLabel(state)).toEqual({ label, tone })
  })
  it.each([
    ['conflict', 'Not saved', 'error'], ['failed', 'Save failed', 'error'], ['saving', 'Saving', 'pending'],
    ['opening', 'Open', 'pending'], ['editing', 'Open', 'pending'],
  ] as const)('edit %s', (state, label, tone) => {
    expect(editStatusLabel({ state })).toEqual({ label, tone })
  })
  it('lock texts', () => {
    expect(lockInfo('signature')).toEqual({ label: 'Signature', reason: 'Part of a signature request, so it opens in Vensilor' })
    expect(lockInfo('approval')).toEqual({ label: 'Approval', reason: 'Part of an approval, so it opens in Vensilor' })
    expect(lockInfo(null)).toBeNull()
  })
})

describe('arrivingUploads', () => {
  const absent = item({ id: 'absent', destination: { client_uuid: 'c1', client_name: 'A', folder_name: 'Files', destination: 'root' } })
  const queue = [
    absent,
    item({ id: 'null-folder' }),
    item({ id: 'sub', destination: destinationFor(client, folder) }),
    item({ id: 'other-client', destination: destinationFor({ uuid: 'c2', name: 'B' }, null) }),
    item({ id: 'done', state: 'completed' }),
    item({ id: 'gone', state: 'cancelled' }),
    item({ id: 'failed', state: 'failed' }),
    item({ id: 'stopping', state: 'cancelling' }),
    item({ id: 'version', version_of: { file_uuid: 'x', client_uuid: 'c1', base_version: 1, edit_id: 'e' } }),
    item({ id: 'nowhere', destination: null }),
  ]
  it('keeps new files for this place, newest first', () => {
    expect(arrivingUploads(queue, client, null).map((i) => i.id)).toEqual(['stopping', 'failed', 'null-folder', 'absent'])
    expect(arrivingUploads(queue, client, folder).map((i) => i.id)).toEqual(['sub'])
  })
})

describe('uploadProgress', () => {
  it.each([
    [{ state: 'uploading', parts: [1], part_checksums: ['a', 'b', 'c'] }, 1 / 3],
    [{ state: 'uploading', parts: [], part_checksums: [] }, 0.5],
    [{ state: 'uploading', parts: [], part_checksums: Array(20).fill('x') }, 0],
    [{ state: 'queued', parts: [], part_checksums: ['a'] }, null],
    [{ state: 'failed', parts: [1], part_checksums: ['a'] }, null],
  ] as const)('%o', (input, expected) => {
    expect(uploadProgress(input as never)).toBe(expected)
  })
})

describe('activityGroups', () => {
  it('puts failures first, then refused sessions, and leaves finished uploads out', () => {
    const groups = activityGroups(
      [
        item({ id: 'u1', state: 'uploading' }),
        item({ id: 'f1', state: 'failed' }),
        item({ id: 'q1', state: 'queued' }),
        item({ id: 'c1', state: 'cancelling' }),
        item({ id: 'd1', state: 'completed' }),
        item({ id: 'v1', state: 'uploading', version_of: { file_uuid: 'x', client_uuid: 'c', base_version: 1, edit_id: 'e' } }),
        item({ id: 'n1', state: 'failed', destination: null }),
      ],
      [edit({ id: 'e1', state: 'conflict' }), edit({ id: 'e2', state: 'saving' }), edit({ id: 'e3', state: 'failed' })],
    )
    expect(groups.attention.map((e) => e.id)).toEqual(['f1', 'e1', 'e3'])
    expect(groups.uploading.map((e) => e.id)).toEqual(['u1', 'q1'])
    expect(groups.open.map((e) => e.id)).toEqual(['e2'])
    expect(groups.open[0].destination).toEqual(destinationFor(client, null))
  })
})

describe('isLocallyEditable and fileIcon', () => {
  it.each([
    ['.docx', null, false], ['report.pdf', 'signature', false], ['notes.md', null, false],
    ['Budget.XLSX', null, true], ['pdf', null, false], ['a.b.csv', null, true],
  ] as const)('%s locked %s', (name, locked, expected) => {
    expect(isLocallyEditable({ name, locked })).toBe(expected)
  })
  it.each([
    ['README', 'file'], ['Letter.PDF', 'file-text'], ['a.csv', 'file-sheet'], ['x.jpeg', 'image'],
    ['deck.pptx', 'file-text'], ['archive.zip', 'file'], ['pdf', 'file-text'],
  ])('%s', (name, icon) => {
    expect(fileIcon(name)).toBe(icon)
  })
})

describe('initials', () => {
  it.each([
    ['Acme corp ltd', 'AC'], ['123 Main', 'M'], ['', ''], ['42', ''], ['  jane   doe ', 'JD'], ['émile Zola', 'Z'],
  ])('%j', (name, expected) => {
    expect(initials(name)).toBe(expected)
  })
})

describe('formatDate', () => {
  const now = new Date(2025, 5, 15)
  it.each([
    [null, ''],
    ['not a date', ''],
    [0, 'Dec 31, 1969'],
    [Date.UTC(2025, 2, 5, 12) / 1000, 'Mar 5'],
    [Date.UTC(2023, 2, 5, 12) / 1000, 'Mar 5, 2023'],
    ['2025-03-05T00:00:00', 'Mar 5'],
    ['2024-12-31T00:00:00', 'Dec 31, 2024'],
    ['2025-01-01T03:00:00Z', 'Dec 31, 2024'],
  ])('%j', (value, expected) => {
    expect(formatDate(value as never, now)).toBe(expected)
  })
})

describe('formatSize', () => {
  it.each([
    [0, '1 KB'], [512, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5120.0 MB'], [2.25 * 1048576, '2.3 MB'],
  ])('%d bytes', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected)
  })
})

describe('describeClientsError', () => {
  it.each([
    ['Sign in again to continue', 'Sign in again to load Clients.', 'sign-in'],
    ['The connection failed. Check your internet connection and retry', 'Could not reach Vensilor. Check your connection.', 'retry'],
    ['The server could not accept this request (503)', 'Clients could not load (error 503).', 'retry'],
    ['The server could not accept this request (5030)', 'Clients could not load.', 'retry'],
    ['Sign in to continue', 'Clients could not load.', 'retry'],
    [new Error('Sign in again to continue'), 'Clients could not load.', 'retry'],
    [undefined, 'Clients could not load.', 'retry'],
  ])('%j', (error, message, action) => {
    expect(describeClientsError(error)).toEqual({ message, action })
  })
})
