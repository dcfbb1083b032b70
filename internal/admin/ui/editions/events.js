// The events edition: its id and the look of the web application.
import {editions} from '../editioncore.js';

editions.register({id: 'events', theme: 'champagne', phone: {lead: 'the sound tech', usher: 'an usher', a: 'a helper', mixes: 'Helper mixes', away: 'Stepping away?', plan: 'event', showPage: 'Show Control'}});
