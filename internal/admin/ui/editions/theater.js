// The theater edition: its id and the look of the web application.
import {editions} from './core.js';

editions.register({id: 'theater', theme: 'bronze', phone: {lead: 'the sound op', usher: 'an usher', a: 'a crew member', mixes: 'Crew mixes', away: 'Stepping away?', plan: 'show', showPage: 'Show Control'}, features: ['own-stage-manager']});
