// A band member's phone's pages call only what its gate lets it through
// (phoneroles.js). Run by run.sh:
//   node phonerole_band.js ENGINE TESTSERVER WORKDIR

'use strict';

require('./phoneroles').phoneRole('webui_browser_phonerole_band', 'band');
