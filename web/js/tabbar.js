// The tab bar on a narrow screen scrolls sideways. A newly drawn bar scrolls so that the open
// tab is in view, and the bar's sides where more tabs lie are marked (more-left, more-right)
// for the style sheet's fade; the marks follow the user's own scrolling.

const EDGE = 48;      // the fade's width in px: a tab under it does not count as in view
let shownBar = null;  // the bar last brought into view

// Marks the sides of the bar beyond which more tabs lie.
function markEnds(nav) {
  const max = nav.scrollWidth - nav.clientWidth;
  nav.classList.toggle('more-left', max > 1 && nav.scrollLeft > 1);
  nav.classList.toggle('more-right', max > 1 && nav.scrollLeft < max - 1);
}

// After each draw of the app: a bar drawn anew scrolls the open tab into view and is marked. A
// bar drawn before stays as it was (and costs nothing here).
export function keepTabInView() {
  const nav = document.querySelector('nav.tabs');
  if (!nav || nav === shownBar) return;
  shownBar = nav;
  const tab = nav.querySelector('.tab[aria-current]');
  if (tab && nav.scrollWidth > nav.clientWidth) {
    const bar = nav.getBoundingClientRect(), r = tab.getBoundingClientRect();
    const from = r.left - bar.left + nav.scrollLeft, to = from + r.width;  // the tab's place along the bar
    if (from - EDGE < nav.scrollLeft) nav.scrollLeft = Math.max(0, from - EDGE);
    else if (to + EDGE > nav.scrollLeft + nav.clientWidth) nav.scrollLeft = to + EDGE - nav.clientWidth;
  }
  markEnds(nav);
}

// Scroll events do not bubble: one listener on the capture path sees the bar's.
document.addEventListener('scroll', e => {
  if (e.target instanceof Element && e.target.matches('nav.tabs')) markEnds(e.target);
}, true);
window.addEventListener('resize', () => {
  const nav = document.querySelector('nav.tabs');
  if (nav) markEnds(nav);
});
