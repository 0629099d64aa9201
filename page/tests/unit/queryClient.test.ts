import { QueryObserver } from '@tanstack/vue-query'
import { afterEach, describe, expect, it } from 'vitest'
import { abortable } from '../../src/model/abortable'
import { TWO_FACTOR_MESSAGE, createQueryClient, twoFactorRequired } from '../../src/shell/queryClient'

afterEach(() => {
  twoFactorRequired.value = false
})

describe('two-factor hooks', () => {
  it.each([
    [TWO_FACTOR_MESSAGE, true],
    [`${TWO_FACTOR_MESSAGE} `, false],
    ['Sign in again to continue', false],
  ])('an action failing with %j', async (message, raised) => {
    const client = createQueryClient()
    await expect(client.getMutationCache().build(client, { mutationFn: () => Promise.reject(message) }).execute(undefined)).rejects.toBe(message)
    expect(twoFactorRequired.value).toBe(raised)
  })

  it('a query failing with the text raises it once its retries are spent', async () => {
    const client = createQueryClient()
    await client.prefetchQuery({ queryKey: ['files', 'a'], queryFn: () => Promise.reject(TWO_FACTOR_MESSAGE), retry: false })
    expect(twoFactorRequired.value).toBe(true)
  })

  it('keeps the cache defaults the views rely on', () => {
    const defaults = createQueryClient().getDefaultOptions()
    expect(defaults.queries?.retry).toBeUndefined()
    expect(defaults.queries?.staleTime).toBeUndefined()
  })
})

describe('cancelled fetches', () => {
  it.each([
    ['honouring the signal', true],
    ['ignoring the signal', false],
  ])('when the list goes away while the command runs, %s', async (_, honour) => {
    const client = createQueryClient()
    let answer!: (value: string) => void
    const pending = new Promise<string>((resolve) => (answer = resolve))
    const key = ['files', 'a', 'clients', 'acme']
    const observer = new QueryObserver(client, {
      queryKey: key,
      queryFn: honour ? ({ signal }) => abortable(pending, signal) : () => pending,
    })
    const stop = observer.subscribe(() => undefined)
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(observer.getCurrentResult().fetchStatus).toBe('fetching')
    stop()
    answer('late')
    await new Promise((resolve) => setTimeout(resolve, 10))
    // Only the version that honours the signal keeps the late answer out of the cache.
    expect(client.getQueryData(key)).toBe(honour ? undefined : 'late')
  })

  it('pass answers and failures through while the signal stays quiet', async () => {
    const signal = new AbortController().signal
    await expect(abortable(Promise.resolve(1), signal)).resolves.toBe(1)
    await expect(abortable(Promise.reject('no'), signal)).rejects.toBe('no')
  })
})
