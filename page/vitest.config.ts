import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Dates are written in local time: pin a zone west of Greenwich so the tables hold everywhere.
process.env.TZ = 'America/New_York'

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts'],
    env: { TZ: 'America/New_York' },
  },
})
