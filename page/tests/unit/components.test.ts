import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import AppIcon from '../../src/components/AppIcon.vue'
import ModalDialog from '../../src/components/ModalDialog.vue'
import ToggleSwitch from '../../src/components/ToggleSwitch.vue'
import { ICONS, parseShape } from '../../src/components/icons'

afterEach(() => {
  document.body.innerHTML = ''
})

describe('ModalDialog', () => {
  it('asks its owner to close once on Escape and stays open until told', async () => {
    const wrapper = mount(ModalDialog, { props: { open: true, title: 'Rename folder', size: 'small' }, attachTo: document.body })
    await flushPromises()
    const dialog = document.querySelector('[role="dialog"]')
    expect(dialog?.textContent).toContain('Rename folder')
    dialog!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(document.querySelector('[role="dialog"]')).not.toBeNull()
    wrapper.unmount()
  })
})

describe('ToggleSwitch', () => {
  it('is a switch that reports its new value and ignores presses while disabled', async () => {
    const value = ref(false)
    const disabled = ref(false)
    const Host = defineComponent(() => () =>
      h(ToggleSwitch, { id: 'autostart', disabled: disabled.value, modelValue: value.value, 'onUpdate:modelValue': (v: boolean) => (value.value = v) }),
    )
    const wrapper = mount(Host, { attachTo: document.body })
    const button = wrapper.get('[role="switch"]')
    expect(button.attributes('id')).toBe('autostart')
    expect(button.attributes('aria-checked')).toBe('false')
    await button.trigger('click')
    expect(value.value).toBe(true)
    disabled.value = true
    await flushPromises()
    await button.trigger('click')
    expect(value.value).toBe(true)
    wrapper.unmount()
  })
})

describe('AppIcon', () => {
  it('draws the twenty icons from their shapes and nothing for an unknown name', () => {
    expect(Object.keys(ICONS)).toHaveLength(20)
    expect(parseShape('circle:11,11,8')).toEqual({ kind: 'circle', cx: 11, cy: 11, r: 8 })
    expect(parseShape('rect:3,3,18,18,2')).toEqual({ kind: 'rect', x: 3, y: 3, width: 18, height: 18, rx: 2 })
    expect(parseShape('M6 6l12 12')).toEqual({ kind: 'path', d: 'M6 6l12 12' })
    const icon = mount(AppIcon, { props: { name: 'search', size: 28 } })
    const svg = icon.get('svg')
    expect([svg.attributes('width'), svg.attributes('viewBox'), svg.attributes('stroke-width')]).toEqual(['28', '0 0 24 24', '1.75'])
    expect(svg.findAll('circle')).toHaveLength(1)
    expect(mount(AppIcon, { props: { name: 'nope' } }).find('svg').exists()).toBe(false)
  })
})
