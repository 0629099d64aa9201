/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

interface ImportMetaEnv {
  // The workspace address that sign-in offers first; a setting of the build.
  readonly VITE_DEFAULT_WORKSPACE?: string
}
