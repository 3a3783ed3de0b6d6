; SID-tune player driver, linked as an o65 image with its text at $1000 and
; moved to a free page run by the relocator. The KERNAL's reset routine finds
; the CBM80 header the loader writes at $8000 and jumps to offset 0 with the
; interrupts disabled and the stack set; no other KERNAL set-up has run.
;
; Layout (offsets the loader fills in):
;   0 jump to start      3..11 saved RAM of $8000-$8008   12 tune (1-based)
;   13 tune count        14 load  16 init  18 play (words, low byte first)
;   20..23 speed bits    24 1 = PAL     25 $01 value for the play routine
;   26..31 IRQ, BRK and NMI vectors copied to $0314-$0319

VIC_CTRL1   = $d011
VIC_RASTER  = $d012
VIC_IRQ     = $d019
VIC_IRQMASK = $d01a
SID_VOLUME  = $d418
CIA1_TALO   = $dc04
CIA1_TAHI   = $dc05
CIA1_ICR    = $dc0d
CIA1_CRA    = $dc0e
CIA2_ICR    = $dd0d
CBM80       = $8000
IRQ_VECTOR  = $0314

; JMP (vector) through a vector of this image. The 6502 reads the high byte
; of a vector at $xxFF from $xx00, and the linker cannot tell where a
; relocatable image's vector lies; but the text starts on a page (the
; loader's start page), so its offset in the image tells, checked here while
; assembling. The instruction is then given as its bytes.
.macro jmp_vector vector
.if <(vector - base) = $ff
        .error "JMP vector straddles a page"
.endif
        .byte $6c
        .word vector
.endmacro

        .segment "CODE"

base:       jmp start
save:       .res 9
tune:       .byte 0
songs:      .byte 0
load_addr:  .word 0
init_addr:  .word 0
play_addr:  .word 0
speed:      .res 4
pal:        .byte 0
play_cfg:   .byte 0
vectors:    .word irq, driver_end, nmi

start:
        ; Silence every interrupt source and clear what is pending.
        lda #$00
        sta VIC_IRQMASK
        lda #$ff
        sta VIC_IRQ
        lda #$7f
        sta CIA1_ICR
        sta CIA2_ICR
        lda CIA1_ICR
        lda CIA2_ICR

        ; Give the cartridge area back its RAM.
        ldx #8
@restore:
        lda save,x
        sta CBM80,x
        dex
        bpl @restore

        ; Tunes loaded below the vectors keep their own.
        lda load_addr+1
        cmp #>(IRQ_VECTOR + 6)
        bcc @no_vectors
        bne @vectors
        lda load_addr
        cmp #<(IRQ_VECTOR + 6)
        bcc @no_vectors
@vectors:
        ldx #5
@copy:
        lda vectors,x
        sta IRQ_VECTOR,x
        dex
        bpl @copy
@no_vectors:

        ; 25 rows, raster interrupt on line 0.
        lda #$1b
        sta VIC_CTRL1
        lda #$00
        sta VIC_RASTER

        ; CIA 1 timer A: one PAL or NTSC frame.
        ldx #<$4025
        ldy #>$4025
        lda pal
        bne @timer
        ldx #<$4295
        ldy #>$4295
@timer:
        stx CIA1_TALO
        sty CIA1_TAHI

        lda #$0f
        sta SID_VOLUME

        ; Song index: tune - 1, 0 when out of range.
        ldx tune
        dex
        cpx songs
        bcc @index
        ldx #0
@index:
        stx song

        ; The song's speed bit (songs past 32 share bit 31).
        txa
        cmp #31
        bcc @bit
        lda #31
@bit:
        tay
        lsr a
        lsr a
        lsr a
        tax
        lda speed,x
        sta bits
        tya
        and #7
        tay
        lda bits
@shift:
        cpy #0
        beq @shifted
        lsr a
        dey
        jmp @shift
@shifted:
        and #1
        bne @cia
        lda play_addr+1
        beq @cia
        lda #$01
        sta VIC_IRQMASK
        jmp @timed
@cia:
        lda #$81
        sta CIA1_ICR
        lda #$11
        sta CIA1_CRA
@timed:

        ; Map what the init routine needs and call it with the song index.
        lda #$2f
        sta $00
        lda init_addr+1
        jsr config
        sta $01
        lda song
        jsr call_init

        lda play_addr+1
        beq @idle
        jsr config
        sta play_cfg
        lda #$36
        sta $01
@idle:
        cli
@loop:
        jmp @loop

; $01 value for code at page A: RAM under the KERNAL from $E000, all RAM at
; $D000-$DFFF, BASIC off below.
config:
        cmp #$e0
        bcc @below_e0
        lda #$35
        rts
@below_e0:
        cmp #$d0
        bcc @below_d0
        lda #$34
        rts
@below_d0:
        lda #$36
        rts

call_init:
        jmp_vector init_addr

call_play:
        jmp_vector play_addr

; Entered through the KERNAL's IRQ entry, which pushed A, X and Y.
irq:
        lda play_addr+1
        beq @ack
        lda play_cfg
        sta $01
        jsr call_play
        lda #$36
        sta $01
@ack:
        lda #$ff
        sta VIC_IRQ
        lda CIA1_ICR
        pla
        tay
        pla
        tax
        pla
        rti

nmi:
        pha
        lda CIA2_ICR
        pla
        rti

song:       .byte 0
bits:       .byte 0
driver_end:
