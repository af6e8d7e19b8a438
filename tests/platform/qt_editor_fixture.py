#!/usr/bin/python3
"""A Qt 5 multi-line editor for the accessibility tests, in a window as mail and chat clients
have it: a label above a QTextEdit ("text") or a QPlainTextEdit ("plain") holding "Hello Qt" with
the caret at its end; "bare" shows a QTextEdit as a window of its own. Qt registers on the
accessibility bus only when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and the bus address is on the root
window."""
import sys

from PyQt5.QtGui import QTextCursor
from PyQt5.QtWidgets import QApplication, QLabel, QPlainTextEdit, QTextEdit, QVBoxLayout, QWidget

app = QApplication(sys.argv)
kind = sys.argv[1] if len(sys.argv) > 1 else "text"
editor = QPlainTextEdit() if kind == "plain" else QTextEdit()
editor.setPlainText("Hello Qt")
editor.moveCursor(QTextCursor.End)
if kind == "bare":
    window = editor
else:
    window = QWidget()
    layout = QVBoxLayout(window)
    layout.addWidget(QLabel("Reply"))
    layout.addWidget(editor)
window.setWindowTitle("Qt fixture")
window.show()
window.activateWindow()
editor.setFocus()
sys.exit(app.exec_())
