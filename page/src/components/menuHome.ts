// A menu is drawn inside the page's main landmark, where the rows it belongs to are, so that
// assistive technology finds it in the region the user works in.
export function menuHome(): string {
  return document.getElementById('main') ? '#main' : 'body'
}
