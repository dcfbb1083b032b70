// The festival edition: its id and the look of the web application.
import {editions} from './core.js';

editions.register({id: 'festival', theme: 'cobalt', phone: {lead: 'the stage manager', usher: 'a staff member', a: 'a stagehand', mixes: 'Phone mixes', away: 'Stepping away?', plan: 'stage day', showPage: 'Show Control'}, features: ['own-stage-manager']});
