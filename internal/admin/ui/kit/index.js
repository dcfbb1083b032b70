// The kit every page is built on, as one namespace: a page's module, in
// its feature's folder, imports it as
//   import * as T from '../kit/index.js';
// and calls T.api, T.el, T.ask and the rest. Importing it also sets up the
// shared header (shell.js) once, whichever page script comes first.
export * from './dom.js';
export * from './notice.js';
export * from './places.js';
export * from './api.js';
export * from './dialog.js';
export * from './format.js';
export * from './first.js';
export * from './plan.js';
export * from './poll.js';
export * from './redraw.js';
export * from './table.js';
export * from './units.js';
export * from './ended.js';
export * from './edits.js';
export * from './shell.js';
