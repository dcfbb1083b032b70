// The case runner of the page words' tests under Node, no browser: each
// check names its case and a failure is said and counted; the run ends
// with the count of failures (exit 1) or with the test's own line when
// every case passed.
//
//   const {cases, run} = require('./nodecases');
//   run(async () => {
//     const {check, done} = cases();
//     check('one', () => assert.equal(1, 1));
//     done('every case passed');
//   });
'use strict';

function cases() {
  let failed = 0;
  return {
    check(what, fn) {
      try {
        fn();
      } catch (e) {
        failed++;
        console.error(`FAIL ${what}: ${e.message}`);
      }
    },
    done(passed) {
      if (failed) {
        console.error(`${failed} failed`);
        process.exit(1);
      }
      console.log(passed);
    },
  };
}

function run(main) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}

module.exports = {cases, run};
