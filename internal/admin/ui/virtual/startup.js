// The start-up question: Tovanel was switched to a virtual WING when it
// stopped, and connects to nothing until someone chooses to stay on it or
// to connect to the real console. Nobody choosing in time means "connect".
// Band edits this browser's tabs still hold from before the stop were
// typed against the virtual WING's band, which connecting puts out of use:
// the question names them.
import {openEdits} from '../kit/edits.js';

(function () {
  'use strict';

  var $ = function (id) { return document.getElementById(id); };
  var question = null;
  var deadline = 0;
  var timer = 0;

  function show(text) {
    $('startup-choices').hidden = true;
    $('startup-left').textContent = '';
    var done = $('startup-done');
    done.textContent = text;
    done.hidden = false;
    clearInterval(timer);
    // The engine's own pages answer once it has started.
    setTimeout(function () { location.reload(); }, 5000);
  }

  function tick() {
    var left = Math.max(0, Math.ceil((deadline - Date.now()) / 1000));
    $('startup-left').textContent = left > 0
      ? 'Connecting to ' + question.real + ' in ' + left + ' s unless you choose.'
      : 'Connecting to ' + question.real + '…';
    if (left === 0) show('Nobody chose: Tovanel connects to ' + question.real + '.');
  }

  function answer(choice) {
    var req = new XMLHttpRequest();
    req.open('POST', 'api/virtual/startup');
    req.setRequestHeader('Content-Type', 'application/json');
    req.onload = function () {
      var j = null;
      try { j = JSON.parse(req.responseText); } catch (e) { j = null; }
      if (req.status !== 200 || !j) {
        $('startup-done').textContent = (j && j.error) || req.responseText || 'The answer didn’t arrive.';
        $('startup-done').hidden = false;
        return;
      }
      var stay = j.stay === true;
      var already = j.already ? 'Someone already chose: ' : '';
      show(already + (stay ? 'Staying on ' + question.copy + '.' : 'Connecting to ' + question.real + '.'));
    };
    req.onerror = function () { show('Tovanel has moved on; this page reloads.'); };
    req.send(JSON.stringify({choice: choice}));
  }

  function showEdits(q) {
    var said = openEdits().map(function (e) {
      return e.page + ' has ' + e.record + ' open, not saved, typed against ' + q.copy + '’s band: staying on ' + q.copy +
        ' keeps that band in use; connecting to ' + q.real + ' doesn’t.';
    }).filter(function (w, i, all) { return all.indexOf(w) === i; });
    var list = $('startup-edits');
    if (!list) {
      list = document.createElement('ul');
      list.id = 'startup-edits';
      $('startup-text').after(list);
    }
    list.textContent = '';
    list.hidden = said.length === 0;
    said.forEach(function (w) {
      var item = document.createElement('li');
      item.textContent = w;
      list.appendChild(item);
    });
  }

  function load() {
    var req = new XMLHttpRequest();
    req.open('GET', 'api/virtual/startup');
    req.onload = function () {
      var q = null;
      try { q = JSON.parse(req.responseText); } catch (e) { q = null; }
      if (req.status !== 200 || !q || !q.id) {
        show('Tovanel has started; this page reloads.');
        return;
      }
      question = q;
      deadline = Date.parse(q.deadline) || Date.now();
      $('startup-title').textContent = 'Which console?';
      $('startup-text').textContent = 'Tovanel was on ' + q.copy + ' when it stopped. Stay on it, or connect to ' +
        q.real + '?';
      showEdits(q);
      $('startup-stay').textContent = 'Stay on ' + q.copy;
      $('startup-connect').textContent = 'Connect to ' + q.real;
      $('startup-choices').hidden = false;
      tick();
      timer = setInterval(tick, 1000);
    };
    req.onerror = function () { show('Tovanel has started; this page reloads.'); };
    req.send();
  }

  document.addEventListener('DOMContentLoaded', function () {
    $('startup-stay').addEventListener('click', function () { answer('stay'); });
    $('startup-connect').addEventListener('click', function () { answer('connect'); });
    load();
  });
}());
