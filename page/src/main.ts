import { VueQueryPlugin } from '@tanstack/vue-query'
import { createApp } from 'vue'
import App from './App.vue'
import { createQueryClient } from './shell/queryClient'
import './style.css'

createApp(App).use(VueQueryPlugin, { queryClient: createQueryClient() }).mount('#app')
