// The Guides page: the built-in guides by title (GET /api/guides), each a
// link to its own printable page (/guides/<name>), which links back here.
// Titles are the guides' own text, so they go in as text.
import * as T from '../kit/index.js';

T.api('GET', '/api/guides').then(function (res) {
  if (!res.ok) { T.notice(res.error); return; }
  var list = T.$('guides');
  list.textContent = '';
  var guides = res.data.guides || [];
  guides.forEach(function (g) {
    list.appendChild(T.el('li', null, T.el('a', {href: T.apiPath('/guides/' + encodeURIComponent(g.name))}, g.title)));
  });
  T.$('guides-empty').hidden = guides.length > 0;
});
