import { MutationCache, QueryCache, QueryClient } from '@tanstack/vue-query'
import { ref } from 'vue'

// Character for character the native text of the two-factor refusal; change both together.
export const TWO_FACTOR_MESSAGE =
  'Your workspace requires two-factor authentication. Set it up on the Vensilor website, then try again.'

export const twoFactorRequired = ref(false)

export function noteTwoFactor(error: unknown): void {
  if (String(error) === TWO_FACTOR_MESSAGE) twoFactorRequired.value = true
}

// Only the error hooks are set: the cache's own retry, staleness and garbage-collection
// defaults are the behaviour the views rely on.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    queryCache: new QueryCache({ onError: noteTwoFactor }),
    mutationCache: new MutationCache({ onError: noteTwoFactor }),
  })
}
