// The lint of the web application's page scripts: a small rule set on top
// of ESLint's recommended one. Names the browser and the pages define are
// the type check's to know (tsc --checkJs), so no-undef stays off here.
import js from '@eslint/js';

export default [
  {
    files: ['**/*.js'],
    ...js.configs.recommended,
    languageOptions: {ecmaVersion: 2022, sourceType: 'module'},
    rules: {
      ...js.configs.recommended.rules,
      'no-undef': 'off',
      'no-unused-vars': ['error', {args: 'none', caughtErrors: 'none'}],
      'no-var': 'off',
      eqeqeq: ['error', 'always'],
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-shadow-restricted-names': 'error',
      // A module's own name used before it is declared in the same scope
      // is an error only when the line runs (const's dead zone).
      'no-use-before-define': ['error', {functions: false, classes: false, variables: false}],
      // Pages talk to the engine through the kit's client only, and ask
      // with the kit's dialog: the browser's own boxes stop the page, carry
      // no look of ours and can be turned off by the browser.
      'no-restricted-globals': ['error',
        {name: 'fetch', message: 'Use T.api or T.fetch from the kit (kit/api.js).'},
        {name: 'Tovanel', message: 'The pages share no global: import the kit.'},
        {name: 'confirm', message: 'Ask with T.confirm or T.ask (kit/dialog.js).'},
        {name: 'alert', message: 'Say it with T.notice or T.confirm (kit/).'},
        {name: 'prompt', message: 'Ask with a dialog of the kit (kit/dialog.js).'}],
      'no-restricted-properties': ['error',
        {object: 'window', property: 'fetch', message: 'Use T.api or T.fetch from the kit (kit/api.js).'},
        {object: 'window', property: 'Tovanel', message: 'The pages share no global: import the kit.'},
        {object: 'window', property: 'confirm', message: 'Ask with T.confirm or T.ask (kit/dialog.js).'},
        {object: 'window', property: 'alert', message: 'Say it with T.notice or T.confirm (kit/).'},
        {object: 'window', property: 'prompt', message: 'Ask with a dialog of the kit (kit/dialog.js).'}],
    },
  },
  {
    // The client itself is the one place that calls the browser's fetch.
    files: ['kit/api.js'],
    rules: {'no-restricted-properties': 'off', 'no-restricted-globals': 'off'},
  },
];
