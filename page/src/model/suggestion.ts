// Guesses the Client a file belongs to from the words of its name.
import type { ClientEntry } from '../bridge/contract'

export const SUGGESTION_STOP_WORDS: ReadonlySet<string> = new Set([
  'amended', 'and', 'client', 'copy', 'draft', 'efile', 'engagement', 'estimate', 'estimates',
  'extension', 'federal', 'file', 'filing', 'final', 'for', 'form', 'invoice', 'irs', 'letter', 'of',
  'organiser', 'organizer', 'pdf', 'print', 'return', 'returns', 'scan', 'sch', 'schedule', 'signed',
  'state', 'tax', 'the', 'ty', 'voucher', 'vouchers', 'worksheet', 'worksheets',
])

export function nameWords(name: string): string[] {
  const split = name.replace(/([a-z])(?=[A-Z])/g, '$1 ').toLowerCase()
  return (split.match(/\p{L}+/gu) ?? []).filter((word) => word.length >= 2)
}

export function fileKeywords(fileName: string): string[] {
  const dot = fileName.lastIndexOf('.')
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName
  return [...new Set(nameWords(stem))].filter((word) => !SUGGESTION_STOP_WORDS.has(word)).slice(0, 4)
}

export function bestClientMatch<T extends ClientEntry>(fileName: string, clients: T[]): T | null {
  const keywords = fileKeywords(fileName)
  let best: T | null = null
  let bestScore = 0
  for (const client of clients) {
    const words = new Set(nameWords(client.name))
    const score = keywords.filter((keyword) => words.has(keyword)).length
    if (score > bestScore) {
      best = client
      bestScore = score
    }
  }
  return best
}

export async function suggestClient<T extends ClientEntry>(
  fileName: string,
  search: (text: string) => Promise<T[]>,
): Promise<T | null> {
  const keywords = fileKeywords(fileName)
  if (keywords.length === 0) return null
  const first = bestClientMatch(fileName, await search(keywords.join(' ')))
  if (first || keywords.length === 1) return first
  const longest = keywords.reduce((a, b) => (b.length > a.length ? b : a))
  return bestClientMatch(fileName, await search(longest))
}
