// A volunteer's phone's pages call only what its gate lets it through
// (phoneroles.js). Run by run.sh:
//   node phonerole_volunteer.js ENGINE TESTSERVER WORKDIR

'use strict';

require('./phoneroles').phoneRole('webui_browser_phonerole_volunteer', 'volunteer');
