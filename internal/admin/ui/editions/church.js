// The church edition: its id and the look of the web application.
import {editions} from './core.js';

editions.register({id: 'church', theme: 'aluminum', phone: {lead: 'the tech lead', usher: 'an usher', a: 'a volunteer', mixes: 'Volunteer mixes', away: 'Stepping away?', plan: 'service', showPage: 'Go Live'}});
