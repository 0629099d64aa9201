import { describe, expect, it, vi } from 'vitest'
import { bestClientMatch, fileKeywords, nameWords, suggestClient } from '../../src/model/suggestion'

describe('words of a name', () => {
  it.each([
    ['Smith_John 2023 Tax Return.pdf', ['smith', 'john']],
    ['JohnSmithInvoice.pdf', ['john', 'smith']],
    ['a.pdf', []],
    ['.hidden', ['hidden']],
    ['Müller-Lüdenscheidt GmbH.pdf', ['müller', 'lüdenscheidt', 'gmb']],
    ['acme acme ACME holdings co uk ltd.pdf', ['acme', 'holdings', 'co', 'uk']],
    ['The Form of the Draft.pdf', []],
  ])('%s', (name, expected) => {
    expect(fileKeywords(name)).toEqual(expected)
  })
  it('splits only between ASCII lower and upper case', () => {
    expect(nameWords('McDonaldÉcole x9y')).toEqual(['mc', 'donaldécole'])
  })
})

describe('bestClientMatch', () => {
  const ltd = { uuid: '1', name: 'Acme Ltd' }
  const holdings = { uuid: '2', name: 'Acme Holdings' }
  it('keeps the first of equal scores and prefers the most words', () => {
    expect(bestClientMatch('Acme.pdf', [ltd, holdings])).toBe(ltd)
    expect(bestClientMatch('Acme Holdings 2024.pdf', [ltd, holdings])).toBe(holdings)
    expect(bestClientMatch('Acme Holdings 2024.pdf', [holdings, ltd])).toBe(holdings)
    expect(bestClientMatch('Zeta.pdf', [ltd, holdings])).toBeNull()
  })
})

describe('suggestClient', () => {
  it('searches nothing without keywords', async () => {
    const search = vi.fn()
    expect(await suggestClient('a.pdf', search)).toBeNull()
    expect(search).not.toHaveBeenCalled()
  })
  it('searches again with the longest keyword when the first search finds no match', async () => {
    const search = vi.fn(async (text: string) => (text === 'holdings' ? [{ uuid: '2', name: 'Holdings Inc' }] : [{ uuid: '9', name: 'Zeta' }]))
    expect(await suggestClient('acme holdings.pdf', search)).toEqual({ uuid: '2', name: 'Holdings Inc' })
    expect(search.mock.calls).toEqual([['acme holdings'], ['holdings']])
  })
  it('takes the first of equally long keywords and stops after one search with one keyword', async () => {
    const search = vi.fn(async () => [])
    await suggestClient('smith jones.pdf', search)
    expect(search.mock.calls).toEqual([['smith jones'], ['smith']])
    search.mockClear()
    await suggestClient('smith.pdf', search)
    expect(search.mock.calls).toEqual([['smith']])
  })
  it('fails with its search', async () => {
    await expect(suggestClient('acme.pdf', async () => Promise.reject('Sign in again to continue'))).rejects.toBe(
      'Sign in again to continue',
    )
  })
})
