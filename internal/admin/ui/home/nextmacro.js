// The main page's "Next": the macro GO runs next, read from GET /api/macros
// every 2 s while the page is shown. Names and summaries are people's text:
// they go in as text only.
import * as T from '../kit/index.js';

var reads = T.redraws();

function show(name, words) {
  T.setText('next-macro-name', name);
  T.setText('next-macro-words', words);
}

function load() {
  return reads.read(function () { return T.api('GET', '/api/macros'); }).then(function (res) {
    if (!res) return;
    if (!res.ok) return show("macros aren't available", '');
    var list = res.data.macros || [];
    var next = list[res.data.next];
    if (!list.length) show('None yet', 'record one on the Macros page');
    else if (!next) show('End of list', 'choose one to go next');
    else show(next.name, next.summary || '');
  });
}

if (T.$('next-macro-name')) {
  load();
  T.whileShown(load, 2000);
}
