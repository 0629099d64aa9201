// Draws the product mark (128 by 128, RGBA) and writes it as a PNG: a dark rounded tile
// with a white folder tab and a "V" cut into it. Run once; the PNG is committed.
import { writeFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'

const SIZE = 128
const SAMPLES = 4

function insideRoundedRect(x, y, left, top, right, bottom, radius) {
  if (x < left || x > right || y < top || y > bottom) return false
  const cx = Math.min(Math.max(x, left + radius), right - radius)
  const cy = Math.min(Math.max(y, top + radius), bottom - radius)
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
}

function distanceToSegment(x, y, ax, ay, bx, by) {
  const dx = bx - ax
  const dy = by - ay
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
  return Math.hypot(x - (ax + t * dx), y - (ay + t * dy))
}

// Colour of one sample point: transparent, ink or white.
function sample(x, y) {
  if (!insideRoundedRect(x, y, 4, 4, 124, 124, 28)) return null
  const tab = insideRoundedRect(x, y, 28, 34, 62, 54, 6)
  const body = insideRoundedRect(x, y, 28, 42, 100, 96, 8)
  if (tab || body) {
    const stroke = Math.min(distanceToSegment(x, y, 46, 56, 64, 84), distanceToSegment(x, y, 64, 84, 82, 56))
    return stroke <= 6 ? [17, 24, 39] : [255, 255, 255]
  }
  return [17, 24, 39]
}

const pixels = Buffer.alloc(SIZE * (SIZE * 4 + 1))
for (let y = 0; y < SIZE; y++) {
  const row = y * (SIZE * 4 + 1)
  pixels[row] = 0
  for (let x = 0; x < SIZE; x++) {
    let r = 0, g = 0, b = 0, a = 0
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const colour = sample(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
        if (!colour) continue
        r += colour[0]; g += colour[1]; b += colour[2]; a += 1
      }
    }
    const offset = row + 1 + x * 4
    if (a > 0) {
      pixels[offset] = Math.round(r / a)
      pixels[offset + 1] = Math.round(g / a)
      pixels[offset + 2] = Math.round(b / a)
    }
    pixels[offset + 3] = Math.round((a / (SAMPLES * SAMPLES)) * 255)
  }
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buffer) {
  let c = 0xffffffff
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const length = Buffer.alloc(4)
  length.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([length, body, crc])
}

const header = Buffer.alloc(13)
header.writeUInt32BE(SIZE, 0)
header.writeUInt32BE(SIZE, 4)
header[8] = 8 // bit depth
header[9] = 6 // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(pixels, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
])
writeFileSync(new URL('../src/assets/mark.png', import.meta.url), png)
