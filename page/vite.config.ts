import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

// The program embeds the build output and serves it under a strict policy: one script
// module, no inline script, no preload helper.
export default defineConfig({
  plugins: [vue(), tailwindcss()],
  base: '/',
  build: {
    target: 'es2022',
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  server: { port: 1420, strictPort: true },
})
