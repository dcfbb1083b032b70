// A operator's phone's pages call only what its gate lets it through
// (phoneroles.js). Run by run.sh:
//   node phonerole_operator.js ENGINE TESTSERVER WORKDIR

'use strict';

require('./phoneroles').phoneRole('webui_browser_phonerole_operator', 'operator');
