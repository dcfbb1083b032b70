// Names of 60 letters in one word, as a band file may hold them, and where
// a page's parts lie on a phone's screen with them, for the pages' browser
// tests to share.

'use strict';

const LONG_BAND = 'Supercalifragilistic' + 'o'.repeat(18) + 'Expialidociousnessband';
const LONG_PLAYER = 'Bartholomew' + 'x'.repeat(38) + 'Fitzwilliam';
const LONG_INPUT = 'Acoustic' + 'q'.repeat(44) + 'Guitar12';

// Where the page's parts lie on the screen as it stands: each box that
// reaches past the screen's sides (what a clipped box hides aside), each
// word that runs out of its box past them, and each visible button matched
// by BUTTONS that is off the screen or under something else once scrolled to.
async function reach(page, buttons) {
  return page.evaluate((buttons) => {
    const room = document.documentElement.clientWidth;
    const name = (n) => n.tagName.toLowerCase() + (n.id ? '#' + n.id : '') + ' ' + JSON.stringify((n.getAttribute('aria-label') || n.textContent).trim().slice(0, 40));
    const clipped = (n) => {
      for (let a = n.parentElement; a && a !== document.body; a = a.parentElement) {
        const o = getComputedStyle(a).overflowX;
        if (o === 'hidden' || o === 'clip') return true;
      }
      return false;
    };
    const out = [];
    if (document.documentElement.scrollWidth > room) out.push(`the page is ${document.documentElement.scrollWidth} px wide`);
    for (const n of document.querySelectorAll('main *')) {
      const r = n.getBoundingClientRect();
      if (!r.width || clipped(n)) continue;
      if (r.left < -0.5 || r.right > room + 0.5) out.push(`${name(n)} reaches ${Math.round(r.left)}..${Math.round(r.right)} px`);
    }
    const texts = document.createTreeWalker(document.querySelector('main'), NodeFilter.SHOW_TEXT);
    for (let t = texts.nextNode(); t; t = texts.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(t);
      const r = range.getBoundingClientRect();
      if (r.width && !clipped(t) && (r.left < -0.5 || r.right > room + 0.5)) {
        out.push(`${JSON.stringify(t.textContent.trim().slice(0, 40))} in ${name(t.parentElement)} reaches ${Math.round(r.left)}..${Math.round(r.right)} px`);
      }
    }
    for (const b of document.querySelectorAll(buttons)) {
      if (!b.checkVisibility()) continue;
      b.scrollIntoView({block: 'center', inline: 'nearest'});
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (r.left < 0 || r.right > room || !hit || !b.contains(hit)) out.push(`${name(b)} out of reach at ${Math.round(r.left)}..${Math.round(r.right)} px`);
    }
    window.scrollTo(0, 0);
    return out;
  }, buttons);
}

// Throws with every fault reach finds, WHAT naming the page.
async function expectInReach(page, buttons, what) {
  const faults = await reach(page, buttons);
  if (faults.length) throw new Error(`${what} at ${page.viewportSize().width} px with 60-letter names:\n${faults.join('\n')}`);
}

module.exports = {LONG_BAND, LONG_PLAYER, LONG_INPUT, reach, expectInReach};
